/*
 * Renders go to a temporary file next to the target, and the target is replaced only by a rename
 * at the end. Callers check the target first, construct a PendingFile, write through it (for
 * audio, via a WavWriter that packs samples and rewrites its header at the end), then call finish
 * and commit in that order. The first error sticks in the PendingFile and makes later steps return
 * false. A small static table of temporary paths is shared with the signal handler, so changes to
 * it are paired with file creation, removal or renaming while the interrupt signals are blocked.
 */
#include "OutputFiles.h"
#include "state/FileReading.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The temporary files an interrupt has to remove, kept where a signal handler may read them.
constexpr int maxPendingFiles = 4;
char pendingPaths[maxPendingFiles][PATH_MAX];
// A handler may read this type without seeing a half-written value. Nonzero means the path in the
// same row is complete.
volatile std::sig_atomic_t pendingInUse[maxPendingFiles];

// Calls only functions POSIX allows in a signal handler, so no allocation, JUCE strings or stdio
// may be added. The signal is blocked while its handler runs, so the raised one takes its default
// action once the handler returns.
extern "C" void removePendingFilesAndStop (int signalNumber)
{
    for (int i = 0; i < maxPendingFiles; ++i)
        if (pendingInUse[i] != 0)
            ::unlink (pendingPaths[i]);

    static const char message[] = "bathyra-render: interrupted; temporary files removed, outputs left as they were\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);

    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

constexpr int interruptSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Keeps the interrupt signals away while a temporary file is created or renamed and its entry
// in the list changes with it.
class InterruptsHeld
{
public:
    // Stores the earlier mask so that the destructor restores it rather than unblocking
    // everything. A signal that arrives meanwhile stays pending and is delivered then.
    InterruptsHeld()
    {
        sigset_t held;
        sigemptyset (&held);
        for (int s : interruptSignals)
            sigaddset (&held, s);
        sigprocmask (SIG_BLOCK, &held, &previous);
    }
    ~InterruptsHeld() { sigprocmask (SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

// Returns the row taken, or -1 if the path with its terminator does not fit or all rows are in
// use. With -1 the interrupt handler does not know the file, but the PendingFile destructor still
// removes it.
int claimSlot (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < maxPendingFiles; ++i)
        if (pendingInUse[i] == 0)
        {
            std::memcpy (pendingPaths[i], path.c_str(), path.size() + 1);
            // Stops the compiler from moving the flag ahead of the copy, which would let the
            // handler unlink a partly copied path.
            std::atomic_signal_fence (std::memory_order_seq_cst);
            pendingInUse[i] = 1;
            return i;
        }
    return -1;
}

void releaseSlot (int slot)
{
    if (slot >= 0)
        pendingInUse[slot] = 0;
}

// The pointer refers to the string inside the file object, so it must not outlive that object or a
// change to it.
const char* pathOf (const juce::File& file) { return file.getFullPathName().toRawUTF8(); }

// The folder resolved through its links, then the name: how two paths of files that do not exist
// yet are compared.
juce::String resolvedPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (pathOf (file.getParentDirectory()), resolved) == nullptr)
        return file.getFullPathName();
    return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (file.getFileName()).getFullPathName();
}

// Writes the lowest byte first and advances the caller's pointer. With 3 bytes, -2 arrives as
// 0xFFFFFFFE and is stored as FE FF FF, which is its 24-bit two's complement form.
void putLittleEndian (unsigned char*& out, juce::uint32 value, int numBytes) noexcept
{
    for (int i = 0; i < numBytes; ++i)
        *out++ = (unsigned char) (value >> (8 * i));
}
} // namespace

void removeTemporaryFilesOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = removePendingFilesAndStop;
    sigemptyset (&action.sa_mask);

    for (int s : interruptSignals)
    {
        // A signal ignored from the start (a background job's SIGINT) stays ignored.
        struct sigaction previous {};
        if (sigaction (s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction (s, &action, nullptr);
    }
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first, second;
    // Comparing device and inode also recognises two hard links to one file, whose paths differ.
    if (::stat (pathOf (a), &first) == 0 && ::stat (pathOf (b), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return resolvedPath (a) == resolvedPath (b);
}

juce::String checkOutputTarget (juce::File& target, const std::vector<juce::File>& inputs)
{
    struct stat info;
    // lstat looks at the link itself, where stat would follow it. The target is then changed to
    // the real file, because a rename onto the link would replace the link.
    if (::lstat (pathOf (target), &info) == 0 && S_ISLNK (info.st_mode))
    {
        char resolved[PATH_MAX];
        if (::realpath (pathOf (target), resolved) == nullptr)
            return "output " + target.getFullPathName() + " is a link to nothing";
        target = juce::File (juce::String::fromUTF8 (resolved));
    }

    const auto path = target.getFullPathName();
    if (::stat (pathOf (target), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return "output path is a folder: " + path;
        if (! S_ISREG (info.st_mode))
            return "output " + path + " is " + describeNonRegularFile (target) + "; it is not replaced";
        // The mode bits are tested as well because access succeeds for root even on a file with no
        // write permission.
        if ((info.st_mode & 0222) == 0 || ::access (pathOf (target), W_OK) != 0)
            return "output " + path + " is read-only; it is not replaced";
    }
    else if (errno != ENOENT && errno != ENOTDIR)
    {
        return "cannot write " + path + ": " + describeSystemError (errno);
    }

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return "output folder does not exist: " + folder.getFullPathName();
    // Creating and renaming entries needs write and search permission on the folder, whatever the
    // file's own mode is.
    if (::access (pathOf (folder), W_OK | X_OK) != 0)
        return "cannot write to the folder " + folder.getFullPathName() + ": " + describeSystemError (errno);

    for (const auto& input : inputs)
        if (input != juce::File() && isSameFile (target, input))
            return "output " + path + " is the same file as the input " + input.getFullPathName()
                   + "; it is not overwritten";
    return {};
}

// For song.wav the pattern is song_tempXXXXXX.wav, and mkostemps fills in the X's in place, with
// the suffix length given in bytes. Staying in the target's folder keeps the later rename within
// one file system.
PendingFile::PendingFile (const juce::File& targetFile) : target (targetFile)
{
    const auto extension = target.getFileExtension();
    auto pattern = (target.getParentDirectory().getChildFile (target.getFileNameWithoutExtension() + "_temp").getFullPathName()
                    + "XXXXXX" + extension)
                       .toStdString();

    const InterruptsHeld held;
    descriptor = ::mkostemps (pattern.data(), (int) extension.getNumBytesAsUTF8(), O_CLOEXEC);
    if (descriptor < 0)
    {
        fail ("cannot create a file in " + target.getParentDirectory().getFullPathName(), errno);
        return;
    }
    temporary = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    slot = claimSlot (pattern);
}

PendingFile::~PendingFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    const InterruptsHeld held;
    // After a commit the temporary name is no longer this object's file, so it is left alone.
    if (! committed && temporary != juce::File())
        ::unlink (pathOf (temporary));
    releaseSlot (slot);
}

// Keeps only the first error, which is the cause of those that follow, and returns false so that
// callers can return its result directly.
bool PendingFile::fail (const juce::String& what, int errorNumber)
{
    if (error.isEmpty())
        error = what + ": " + describeSystemError (errorNumber);
    return false;
}

bool PendingFile::write (const void* data, std::size_t numBytes)
{
    if (descriptor < 0 || error.isNotEmpty())
        return false;

    const auto* bytes = static_cast<const char*> (data);
    // The system may accept only part of the data, so the loop continues from where it stopped. A
    // result of zero with bytes left is reported as a full disk, since errno is not set then.
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, bytes, numBytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail ("write error on " + target.getFullPathName(), written < 0 ? errno : ENOSPC);
        bytes += written;
        numBytes -= (std::size_t) written;
        position += written;
    }
    return true;
}

bool PendingFile::setPosition (juce::int64 newPosition)
{
    if (descriptor < 0 || error.isNotEmpty())
        return false;
    if (::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
        return fail ("cannot seek in " + temporary.getFullPathName(), errno);
    position = newPosition;
    return true;
}

bool PendingFile::finish()
{
    if (descriptor < 0 || error.isNotEmpty())
        return false;

    // A full disk or a failing device may only show here.
    const bool flushed = ::fsync (descriptor) == 0;
    // Saved at once because the close may overwrite errno.
    const int flushError = errno;
    const bool closed = ::close (descriptor) == 0;
    const int closeError = errno;
    // Cleared even if the close failed, so the destructor does not close the number again. It also
    // marks the file as ready for commit.
    descriptor = -1;

    if (! flushed)
        return fail ("write error on " + target.getFullPathName(), flushError);
    if (! closed)
        return fail ("write error on " + target.getFullPathName(), closeError);
    return true;
}

bool PendingFile::commit()
{
    if (descriptor >= 0 || error.isNotEmpty() || temporary == juce::File())
        return false;

    struct stat old;
    mode_t mode = 0;
    if (::stat (pathOf (target), &old) == 0)
    {
        mode = old.st_mode & 07777;
    }
    else
    {
        // The mask can only be read by setting it, so it is put back immediately. A mask of 022
        // gives a new file mode 0644.
        const auto mask = ::umask (0);
        ::umask (mask);
        mode = 0666 & ~mask;
    }
    // Done before the rename, since mkostemps creates the file readable by its owner only and the
    // target would otherwise appear with that mode.
    if (::chmod (pathOf (temporary), mode) != 0)
        return fail ("cannot set the permissions of " + temporary.getFullPathName(), errno);

    const InterruptsHeld held;
    if (::rename (pathOf (temporary), pathOf (target)) != 0)
        return fail ("cannot replace " + target.getFullPathName(), errno);
    committed = true;
    releaseSlot (slot);
    slot = -1;
    return true;
}

WavWriter::WavWriter (PendingFile& fileToUse, double rate, int numChannels, int bitsPerSample, Dither ditherToUse,
                      juce::int64 seed)
    : file (fileToUse), sampleRate (rate), channels (numChannels), bits (bitsPerSample), dither (ditherToUse),
      ditherNoise (seed ^ 0x6469746865720000LL)
{
    // Reserves the header's space with zero frames. A failure here is kept in the file's error and
    // makes the next write return false.
    writeHeader();
}

// Called at construction and again from finish. Its length must be the same both times, or the
// second header would overwrite samples or leave a gap; the JUNK and ds64 chunks both hold 28
// bytes for this reason.
bool WavWriter::writeHeader()
{
    const bool isFloat = bits == 32;
    const auto blockAlign = (juce::uint32) (channels * bits / 8);
    const auto dataBytes = (juce::uint64) frames * blockAlign;
    const juce::uint32 formatSize = isFloat ? 18 : 16;
    // Counts everything after the first 8 bytes. For 100 frames of 16-bit stereo, the data is 400
    // bytes, this is 472 and the file is 480 bytes long.
    const juce::uint64 riffSize = 4 + (8 + 28) + (8 + formatSize) + (isFloat ? 12 : 0) + 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = riffSize > 0xffffffffu;
    const auto rate = (juce::uint32) std::lround (sampleRate);

    juce::MemoryOutputStream header;
    auto putTag = [&header] (const char* tag) { header.write (tag, 4); };
    auto put32 = [&header] (juce::uint64 value) { header.writeInt ((int) (juce::uint32) value); };

    putTag (rf64 ? "RF64" : "RIFF");
    put32 (rf64 ? 0xffffffffu : riffSize);
    putTag ("WAVE");

    // Room for the 64-bit sizes, used once the file outgrows 4 GiB.
    putTag (rf64 ? "ds64" : "JUNK");
    put32 (28);
    if (rf64)
    {
        header.writeInt64 ((juce::int64) riffSize);
        header.writeInt64 ((juce::int64) dataBytes);
        header.writeInt64 (frames);
        put32 (0);
    }
    else
    {
        header.writeRepeatedByte (0, 28);
    }

    putTag ("fmt ");
    put32 (formatSize);
    header.writeShort ((short) (isFloat ? 3 : 1)); // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
    header.writeShort ((short) channels);
    put32 (rate);
    put32 (rate * blockAlign);
    header.writeShort ((short) blockAlign);
    header.writeShort ((short) bits);

    // A format other than PCM has the extended format header (here with no extra bytes) and a
    // fact chunk with the number of frames, which readers otherwise warn about.
    if (isFloat)
    {
        header.writeShort (0);

        putTag ("fact");
        put32 (4);
        put32 (rf64 ? 0xffffffffu : (juce::uint64) frames);
    }

    putTag ("data");
    put32 (rf64 ? 0xffffffffu : dataBytes);

    const auto end = file.getPosition();
    if (! file.setPosition (0) || ! file.write (header.getData(), header.getDataSize()))
        return false;
    // At construction the position was 0 and stays just after the header; later it returns to the
    // end of the data.
    return end == 0 || file.setPosition (end);
}

bool WavWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int bytesPerSample = bits / 8;
    if (numSamples > packedFrames)
    {
        packed.realloc ((size_t) numSamples * (size_t) (channels * bytesPerSample));
        packedFrames = numSamples;
    }

    const double scale = std::ldexp (1.0, bits - 1);
    auto* out = packed.get();
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            auto x = buffer.getSample (ch, i);
            // NaN and infinity become silence and are not counted as clipped; converting NaN to an
            // integer would be undefined.
            if (! std::isfinite (x))
                x = 0.0f;

            if (bits == 32)
            {
                if (std::abs (x) > 1.0f)
                    ++clipped;
                juce::uint32 word;
                std::memcpy (&word, &x, sizeof (word));
                putLittleEndian (out, word, 4);
                continue;
            }

            auto y = (double) x * scale;
            // The difference of two uniform values lies between -1 and 1 step, with small values
            // the most likely.
            if (dither == Dither::tpdf)
                y += ditherNoise.nextDouble() - ditherNoise.nextDouble();
            auto step = std::floor (y + 0.5);
            // At 16 bits the scale is 32768, so 1.0 gives 32768, is limited to 32767 and counts as
            // clipped, while -1.0 gives -32768 and fits.
            if (step > scale - 1.0 || step < -scale)
            {
                step = juce::jlimit (-scale, scale - 1.0, step);
                ++clipped;
            }
            putLittleEndian (out, (juce::uint32) (juce::int32) step, bytesPerSample);
        }

    frames += numSamples;
    return file.write (packed.get(), (size_t) (out - packed.get()));
}

bool WavWriter::finish()
{
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) (channels * bits / 8);
    // RIFF chunks are padded to an even length. Three mono 24-bit frames make 9 bytes, so one zero
    // follows; the data size stays 9 and only the RIFF size includes the pad.
    if ((dataBytes & 1) != 0)
    {
        const char pad = 0;
        if (! file.write (&pad, 1))
            return false;
    }
    return writeHeader();
}
