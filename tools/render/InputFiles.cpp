#include "InputFiles.h"
#include "state/FileReading.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Counts the bytes a reader asked for and did not get: the readers fill a short read with silence.
class ShortReadCounter final : public juce::InputStream
{
public:
    explicit ShortReadCounter (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destination, int numBytes) override
    {
        const int got = source->read (destination, numBytes);
        if (got < numBytes)
            missing += numBytes - std::max (0, got);
        return got;
    }

    juce::int64 missing = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};

juce::uint32 bigEndian32 (const unsigned char* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}
juce::uint32 littleEndian32 (const unsigned char* p) noexcept
{
    return ((juce::uint32) p[3] << 24) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[1] << 8) | p[0];
}
int littleEndian16 (const unsigned char* p) noexcept { return p[0] | (p[1] << 8); }

// A chunk type as text when it is printable, else in hex.
juce::String chunkName (const unsigned char* p)
{
    bool printable = true;
    for (int i = 0; i < 4; ++i)
        printable = printable && p[i] >= 0x20 && p[i] < 0x7f;
    if (printable)
        return "'" + juce::String::fromUTF8 (reinterpret_cast<const char*> (p), 4) + "'";
    return "0x" + juce::String::toHexString (p, 4, 0);
}

juce::String wavFormatName (int tag)
{
    switch (tag)
    {
        case 0x0001: return "PCM";
        case 0x0002: return "MS ADPCM";
        case 0x0003: return "float";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0011: return "IMA ADPCM";
        case 0x0050: return "MPEG";
        case 0x0055: return "MP3";
        default: return "format 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4);
    }
}

// What an audio file the readers refused is, from its first bytes; empty when it is no audio
// format known here.
juce::String describeAudioFormat (const unsigned char* b, std::size_t size)
{
    auto is = [&] (std::size_t at, const char* tag) { return at + 4 <= size && std::memcmp (b + at, tag, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
    {
        for (std::size_t at = 12; at + 8 <= size;)
        {
            const auto length = littleEndian32 (b + at + 4);
            if (is (at, "fmt ") && at + 24 <= size)
            {
                int tag = littleEndian16 (b + at + 8);
                const int bits = littleEndian16 (b + at + 22);
                if (tag == 0xfffe && at + 34 <= size)
                    tag = littleEndian16 (b + at + 32); // the first bytes of the sub-format
                return juce::String (bits) + "-bit " + wavFormatName (tag) + " WAV";
            }
            at += 8 + (std::size_t) length + (length & 1);
        }
        return "a WAV file without a format chunk";
    }

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
    {
        const bool compressed = is (8, "AIFC");
        for (std::size_t at = 12; at + 8 <= size;)
        {
            const auto length = bigEndian32 (b + at + 4);
            if (is (at, "COMM") && at + 16 <= size)
            {
                const int bits = (b[at + 14] << 8) | b[at + 15];
                if (compressed && at + 30 <= size)
                    return "AIFC with " + chunkName (b + at + 26) + " compression";
                return juce::String (bits) + "-bit " + (compressed ? "AIFC" : "AIFF");
            }
            at += 8 + (std::size_t) length + (length & 1);
        }
        return juce::String (compressed ? "an AIFC" : "an AIFF") + " file without a COMM chunk";
    }

    if (is (0, "fLaC"))
        return "FLAC";
    if (is (0, "OggS"))
        return "Ogg";
    if (is (0, "caff"))
        return "CAF";
    if ((size >= 3 && std::memcmp (b, "ID3", 3) == 0) || (size >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0))
        return "MP3";
    return {};
}

// Where the data of the first top-level chunk of this type starts in an IFF file (RIFF, AIFF),
// with its size; -1 when there is none.
juce::int64 findChunk (juce::InputStream& stream, const char* type, bool bigEndianSizes, juce::uint32& size)
{
    for (juce::int64 at = 12; stream.setPosition (at);)
    {
        unsigned char header[8];
        if (stream.read (header, 8) != 8)
            return -1;
        size = bigEndianSizes ? bigEndian32 (header + 4) : littleEndian32 (header + 4);
        if (std::memcmp (header, type, 4) == 0)
            return at + 8;
        at += 8 + (juce::int64) size + (size & 1);
    }
    return -1;
}

// The framework's AIFF reader reads from an unset place when there is no sound data chunk, and
// from before it when the chunk's offset field is negative.
juce::String checkAiffSoundData (juce::InputStream& stream)
{
    juce::uint32 size = 0;
    const auto at = findChunk (stream, "SSND", true, size);
    if (at < 0)
        return "an AIFF file without sound data (no SSND chunk)";
    unsigned char offset[4];
    if (size < 8 || ! stream.setPosition (at) || stream.read (offset, 4) != 4 || (juce::int64) bigEndian32 (offset) > size - 8)
        return "an AIFF file whose sound data starts outside its SSND chunk";
    return {};
}

// The MIDI file's chunks walked as the framework's reader walks them: chunks of unknown type are
// skipped, and a track is read until a message cannot be read. Those parts are never played.
juce::StringArray findUnplayedParts (const unsigned char* data, std::size_t size)
{
    juce::StringArray warnings;

    std::size_t at = 0;
    if (size >= 4 && std::memcmp (data, "RIFF", 4) == 0)
        for (at = 4; at + 4 <= size && at <= 32 && std::memcmp (data + at, "MThd", 4) != 0; at += 4)
        {
        }
    if (at + 14 > size)
        return warnings;

    const int numChunks = (data[at + 10] << 8) | data[at + 11];
    at += 14;

    for (int chunk = 0; chunk < numChunks && at + 8 <= size; ++chunk)
    {
        const auto* header = data + at;
        const auto length = (std::size_t) std::min<juce::uint64> (bigEndian32 (header + 4), size - at - 8);
        at += 8;

        if (std::memcmp (header, "MTrk", 4) != 0)
        {
            warnings.add ("its chunk " + juce::String (chunk + 1) + " has the unknown type " + chunkName (header) + " ("
                          + juce::String ((juce::int64) length) + " bytes) and is skipped: whatever it holds is not played");
        }
        else
        {
            const auto* p = data + at;
            int left = (int) std::min<std::size_t> (length, (std::size_t) std::numeric_limits<int>::max());
            juce::uint8 lastStatus = 0;
            while (left > 0)
            {
                const auto delay = juce::MidiMessage::readVariableLengthValue (p, left);
                if (! delay.isValid() || delay.bytesUsed >= left)
                    break;
                p += delay.bytesUsed;
                left -= delay.bytesUsed;

                int used = 0;
                const juce::MidiMessage message (p, left, used, lastStatus, 0.0);
                if (used <= 0)
                {
                    warnings.add ("its track in chunk " + juce::String (chunk + 1) + " cannot be read past byte "
                                  + juce::String ((juce::int64) (p - (data + at))) + " of " + juce::String ((juce::int64) length)
                                  + " (a data byte where a status byte belongs): the rest of the track is not played");
                    break;
                }
                p += used;
                left -= used;
                if ((message.getRawData()[0] & 0xf0) != 0xf0)
                    lastStatus = message.getRawData()[0];
            }
        }
        at += length;
    }
    return warnings;
}
} // namespace

juce::String openAudioInput (const juce::File& file, AudioInput& input)
{
    juce::String whyNot;
    auto stream = openRegularFile (file, whyNot);
    if (stream == nullptr)
        return whyNot;
    return openAudioInput (std::move (stream), input);
}

juce::String openAudioInput (std::unique_ptr<juce::InputStream> stream, AudioInput& input)
{
    input = {};
    if (stream == nullptr)
        return "no data";

    // The first bytes, to name a format the readers refuse.
    juce::HeapBlock<unsigned char> start (4096, true);
    const auto startSize = (std::size_t) std::max (0, stream->read (start, 4096));
    if (! stream->setPosition (0))
        return "the file cannot be read from its start";

    auto counted = std::make_unique<ShortReadCounter> (std::move (stream));
    auto* counter = counted.get();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    input.reader.reset (formats.createReaderFor (std::move (counted)));
    if (input.reader == nullptr)
    {
        const auto format = describeAudioFormat (start, startSize);
        if (format.isEmpty())
            return "not a WAV or AIFF file";
        return "unsupported format: " + format
               + " (WAV and AIFF with 8, 16, 24 or 32-bit PCM or 32-bit float samples can be read)";
    }

    auto& reader = *input.reader;
    input.formatName = reader.getFormatName().upToFirstOccurrenceOf (" ", false, false);

    if (input.formatName == "AIFF")
        if (auto fault = checkAiffSoundData (*counter); fault.isNotEmpty())
            return fault;
    // The framework's WAV and AIFF readers copy whole frames through a buffer of 5760 bytes; a
    // wider frame never fits, and their read loop would go round for ever.
    constexpr juce::int64 widestReadableFrame = 480 * 3 * 4;
    const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
    if (reader.numChannels < 1 || reader.bitsPerSample < 8 || frameBytes > widestReadableFrame)
        return "a " + input.formatName + " file with " + juce::String (reader.numChannels) + " channels of "
               + juce::String (reader.bitsPerSample) + "-bit samples";

    // The frames really there: a short read at a frame means the file ends before it. Files end
    // within their data, so the frames present are a prefix, found by halving.
    juce::AudioBuffer<float> probe ((int) reader.numChannels, 1);
    auto present = [&] (juce::int64 frame) {
        counter->missing = 0;
        reader.read (&probe, 0, 1, frame, true, true);
        return counter->missing == 0;
    };

    const auto claimed = reader.lengthInSamples;
    juce::int64 length = claimed;
    if (claimed > 0 && ! present (claimed - 1))
    {
        juce::int64 low = 0, high = claimed - 1; // frame `high` is missing
        while (low < high)
        {
            const auto middle = low + (high - low) / 2;
            if (present (middle))
                low = middle + 1;
            else
                high = middle;
        }
        length = low;
    }
    input.length = std::max<juce::int64> (0, length);

    // A writer that streams gives its data the largest size there is and never comes back to it.
    const auto bytesPerFrame = (juce::int64) (reader.numChannels * reader.bitsPerSample / 8);
    const bool streamed = input.formatName == "WAV" && bytesPerFrame > 0 && claimed == 0xffffffffLL / bytesPerFrame;
    if (input.length < claimed && ! streamed)
        input.warning = "the file ends after " + juce::String (input.length) + " of the " + juce::String (claimed)
                        + " frames its header gives (cut short?); rendering the frames it holds";
    return {};
}

juce::String readMidiFile (const juce::File& file, MidiInput& input)
{
    juce::MemoryBlock bytes;
    if (auto whyNot = readFileBounded (file, maxMidiFileBytes, bytes); whyNot.isNotEmpty())
        return whyNot;
    return readMidiData (bytes.getData(), bytes.getSize(), input);
}

juce::String readMidiData (const void* data, std::size_t size, MidiInput& input)
{
    input = {};
    juce::MemoryInputStream stream (data, size, false);
    juce::MidiFile midi;
    // No note-offs are invented for unmatched note-ons: the plug-in plays no notes, and matching
    // them takes time quadratic in the number of notes.
    if (! midi.readFrom (stream, false))
        return "not a standard MIDI file, or damaged";

    // SMPTE time: the upper byte holds minus the frame rate (-29 stands for 29.97 drop-frame),
    // the lower one the ticks per frame.
    const auto division = midi.getTimeFormat();
    double ticksPerSecond = 0.0;
    if (division == 0)
        return "its time division is 0 ticks per quarter note, so its events have no time";
    if (division < 0)
    {
        const int framesPerSecond = -(int) (signed char) ((division >> 8) & 0xff);
        const int ticksPerFrame = division & 0xff;
        const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0
                            : (framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 30) ? (double) framesPerSecond
                                                                                                        : 0.0;
        if (rate == 0.0)
            return "its SMPTE time division gives " + juce::String (framesPerSecond)
                   + " frames per second, which the standard does not define (24, 25, 29.97 or 30)";
        if (ticksPerFrame == 0)
            return "its SMPTE time division gives 0 ticks per frame, so its events have no time";
        ticksPerSecond = rate * ticksPerFrame;
    }
    else
    {
        midi.convertTimestampTicksToSeconds();
    }

    input.warnings = findUnplayedParts (static_cast<const unsigned char*> (data), size);

    // All tracks merged by one stable sort, so that ties keep the track order.
    std::vector<const juce::MidiMessage*> merged;
    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* event : *midi.getTrack (track))
            merged.push_back (&event->message);
    auto secondsOf = [ticksPerSecond] (const juce::MidiMessage* message) {
        return ticksPerSecond > 0.0 ? message->getTimeStamp() / ticksPerSecond : message->getTimeStamp();
    };
    std::stable_sort (merged.begin(), merged.end(), [&] (auto* a, auto* b) { return secondsOf (a) < secondsOf (b); });

    for (const auto* message : merged)
    {
        juce::MidiMessage timed (*message);
        timed.setTimeStamp (secondsOf (message));
        input.events.addEvent (timed); // in time order, so each goes straight to the end
        if (message->isController())
            ++input.numControllerEvents;
    }
    return {};
}
