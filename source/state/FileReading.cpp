/*
 * Opens files on POSIX systems through a raw descriptor, so that the check of the file's kind and
 * the later reads concern one and the same open file; on other platforms JUCE's own file stream
 * does the work after a check by path. The bounded reader takes its stream from the opener and
 * drains it piece by piece into the caller's block. Failures come back as short texts that start
 * in lower case, and an empty text means success.
 */
#include "state/FileReading.h"

#include <cerrno>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
// The file types exclude each other, so the order of the tests does not matter. A regular file
// would also end at the last text, so callers rule it out first.
juce::String describeKind (mode_t mode)
{
    return S_ISDIR (mode)                      ? "a folder, not a file"
           : S_ISFIFO (mode)                   ? "a FIFO (named pipe), not a regular file"
           : S_ISCHR (mode) || S_ISBLK (mode) ? "a device, not a regular file"
           : S_ISSOCK (mode)                   ? "a socket, not a regular file"
                                               : "not a regular file";
}

// Reads and seeks an already opened descriptor, which it closes.
class DescriptorInputStream final : public juce::InputStream
{
public:
    explicit DescriptorInputStream (int descriptorToOwn) : descriptor (descriptorToOwn) {}
    ~DescriptorInputStream() override { ::close (descriptor); }

    juce::int64 getTotalLength() override
    {
        struct stat info;
        // Asked anew at each call, so a file that grows is seen at its current length; -1 is
        // JUCE's mark for an unknown length.
        return ::fstat (descriptor, &info) == 0 ? (juce::int64) info.st_size : -1;
    }

    // With an unknown length of -1 any position counts as the end, so a loop that waits for
    // exhaustion still stops.
    bool isExhausted() override { return position >= getTotalLength(); }

    int read (void* destination, int numBytes) override
    {
        int done = 0;
        // The system may hand over fewer bytes than asked for, so the loop goes on until the
        // request is filled or nothing more comes.
        while (done < numBytes)
        {
            const auto n = ::read (descriptor, static_cast<char*> (destination) + done, (size_t) (numBytes - done));
            // A signal interrupted the call before it moved any data; the same piece is asked for
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (int) n;
        }
        position += done;
        return done;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        // Changed only after the seek succeeded, so a refused one leaves it in step with the
        // descriptor.
        position = newPosition;
        return true;
    }

private:
    int descriptor;
    juce::int64 position = 0;
};
#endif
} // namespace

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file, juce::String& whyNot)
{
    whyNot.clear();
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Non-blocking, so that opening a FIFO returns at once; regular files ignore the flag.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
    {
        whyNot = describeSystemError (errno);
        return nullptr;
    }

    struct stat info;
    const bool known = ::fstat (descriptor, &info) == 0;
    if (! known || ! S_ISREG (info.st_mode))
    {
        // The text is made before the descriptor is closed, since closing may overwrite errno.
        whyNot = known ? describeKind (info.st_mode) : describeSystemError (errno);
        ::close (descriptor);
        return nullptr;
    }

    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and closes it when destroyed.
    return std::make_unique<DescriptorInputStream> (descriptor);
#else
    if (file.isDirectory())
        whyNot = "a folder, not a file";
    else if (! file.existsAsFile())
        whyNot = "no such file";
    if (whyNot.isNotEmpty())
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
    {
        whyNot = stream->getStatus().getErrorMessage();
        return nullptr;
    }
    return stream;
#endif
}

juce::String readFileBounded (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    juce::String whyNot;
    auto stream = openRegularFile (file, whyNot);
    if (stream == nullptr)
        return whyNot;

    // Read in pieces until the end, never trusting the size the file reports.
    juce::MemoryOutputStream out (bytes, false);
    juce::HeapBlock<char> piece (65536);
    for (;;)
    {
        const int n = stream->read (piece, 65536);
        if (n <= 0)
            break;
        out.write (piece, (size_t) n);
        // Tested after each piece, so at most one piece is stored beyond the limit: with a limit
        // of 100000, 65536 bytes pass and 131072 are refused. Exactly maxBytes is accepted.
        if (out.getDataSize() > maxBytes)
        {
            out.flush();
            bytes.reset();
            return "larger than the limit of " + juce::String ((juce::int64) maxBytes) + " bytes";
        }
    }
    // The output stream grows its block with spare room; flushing trims it to the bytes written.
    out.flush();
    return {};
}

juce::String describeNonRegularFile (const juce::File& file)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info;
    // A path that cannot be examined gives an empty text too, so an empty answer does not prove
    // that a regular file is there.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISREG (info.st_mode))
        return {};
    return describeKind (info.st_mode);
#else
    return file.isDirectory() ? "a folder, not a file" : juce::String();
#endif
}

juce::String describeSystemError (int errorNumber)
{
    const juce::String text (std::strerror (errorNumber));
    // Only the first letter is lowered, so capitals further on survive.
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}
