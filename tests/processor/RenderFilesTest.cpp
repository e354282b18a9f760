// The render tool's reading of audio and MIDI files and its WAV writing, in process: damaged and
// unusual files read as the formats define them, and output samples rounded, dithered and counted.
#include "../tools/render/InputFiles.h"
#include "../tools/render/OutputFiles.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Encodes the buffer at 48 kHz with the framework's own writer, so the reading tests start from
// files the code under test did not produce. If the format offers no writer for these settings,
// the block comes back empty.
juce::MemoryBlock writeWithJuce (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, int bits)
{
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream, and the stream fills `bytes`. Both must be gone before
        // `bytes` is returned, because closing them completes the header and settles the block's
        // size; hence the inner scope.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0,
                                                                                 (unsigned int) audio.getNumChannels(), bits, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return bytes;
}

// The reader reads `bytes` in place, so they must outlive it.
juce::String open (const juce::MemoryBlock& bytes, AudioInput& input)
{
    return openAudioInput (std::make_unique<juce::MemoryInputStream> (bytes.getData(), bytes.getSize(), false), input);
}

// The offset of a chunk's size field in a RIFF file.
size_t wavChunkSizeOffset (const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    // The walk starts at 12, behind "RIFF", the file size and "WAVE". It stops when fewer than
    // eight bytes are left, since a chunk's tag and size could no longer be read.
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = (size_t) b[at + 4] | ((size_t) b[at + 5] << 8) | ((size_t) b[at + 6] << 16) | ((size_t) b[at + 7] << 24);
        if (std::memcmp (b + at, tag, 4) == 0)
            return at + 4;
        // RIFF pads a chunk of odd size with one byte that its size field does not count. A chunk
        // of size 5 therefore moves the walk on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    // Zero means not found. It cannot be mistaken for a real result, as the first possible size
    // field is at 16.
    return 0;
}

// MIDI's variable-length number: seven bits per byte, highest first, with the top bit set on all
// bytes but the last. For 1000 the loop starts with 0x68 and then puts 7 | 0x80 in front, giving
// 87 68. Zero still gives one byte.
std::string vlq (juce::uint32 v)
{
    std::string out (1, (char) (v & 0x7f));
    while ((v >>= 7) != 0)
        out.insert (out.begin(), (char) ((v & 0x7f) | 0x80));
    return out;
}

// Writes the lowest `bytes` bytes of v, highest first, and drops anything above them: bigEndian
// (1000, 2) gives 03 E8.
std::string bigEndian (juce::uint32 v, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += (char) ((v >> (8 * i)) & 0xff);
    return out;
}

// A standard MIDI file from chunks of (type, body), with the given time division.
std::string midiFile (juce::uint16 division, const std::vector<std::pair<std::string, std::string>>& chunks)
{
    // The header body is six bytes: format 1, the number of chunks and the division. Chunks of
    // unknown type are included in that number.
    auto file = std::string ("MThd") + bigEndian (6, 4) + bigEndian (1, 2) + bigEndian ((juce::uint32) chunks.size(), 2)
                + bigEndian (division, 2);
    for (const auto& [type, body] : chunks)
        file += type + bigEndian ((juce::uint32) body.size(), 4) + body;
    return file;
}

// Controller 74 on channel 1 at the given tick positions (deltas between them).
std::string controllerTrack (const std::vector<juce::uint32>& ticks)
{
    std::string body;
    juce::uint32 last = 0;
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        // A delta time, the controller status and number, then the value. Taking i modulo 128
        // keeps the value below 0x80, where it would be read as a status byte. Ticks must not
        // decrease, or the unsigned difference wraps round.
        body += vlq (ticks[i] - last) + std::string ("\xb0\x4a", 2) + (char) (i % 128);
        last = ticks[i];
    }
    // The end-of-track event contains a zero byte, so its length is given explicitly; built from
    // the bare literal, the string would stop after two bytes.
    return body + vlq (0) + std::string ("\xff\x2f\x00", 3);
}

juce::String readMidi (const std::string& bytes, MidiInput& input) { return readMidiData (bytes.data(), bytes.size(), input); }

// Gives its tests a new temporary folder and removes it afterwards, also when an assertion has
// ended the test early.
class WrittenWav : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("bathyra-wav-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Writes `audio` through the writer and reads the file back with the framework's reader.
    juce::MemoryBlock write (const juce::AudioBuffer<float>& audio, int bits, Dither dither, juce::int64 seed,
                             juce::int64* clipped = nullptr)
    {
        // The same name serves all calls in a test. That works because the contents are returned
        // as a copy in memory, so a later call may replace the file without touching earlier
        // results.
        const auto target = folder.getChildFile ("out.wav");
        PendingFile file (target);
        WavWriter writer (file, 48000.0, audio.getNumChannels(), bits, dither, seed);
        EXPECT_TRUE (writer.write (audio, audio.getNumSamples()));
        // The order matters: the writer finishes first, then the file, and only then is it
        // committed under the name read below. The && stops at the first step that fails, so the
        // message printed belongs to that step.
        EXPECT_TRUE (writer.finish() && file.finish() && file.commit()) << file.getError();
        if (clipped != nullptr)
            *clipped = writer.getNumClipped();
        juce::MemoryBlock bytes;
        target.loadFileAsData (bytes);
        return bytes;
    }

    juce::File folder;
};

// The integer samples of a 16 or 24-bit PCM file written by the writer (data after the header).
std::vector<int> pcmSamples (const juce::MemoryBlock& bytes, int bits)
{
    // Returns the samples interleaved as they lie in the file: for stereo, entry 5 is channel 1 of
    // frame 2. It reads to the end of the file, not to the chunk's stated size, so it relies on
    // the data chunk being last.
    std::vector<int> samples;
    const auto dataAt = wavChunkSizeOffset (bytes, "data") + 4;
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const int width = bits / 8;
    for (size_t at = dataAt; at + (size_t) width <= bytes.getSize(); at += (size_t) width)
    {
        int v = 0;
        for (int i = 0; i < width; ++i)
            v |= b[at + (size_t) i] << (8 * i);
        // The bytes were assembled as an unsigned number, so the upper half of the range is moved
        // down to restore the sign. At 16 bits FF FF is 65535, which is at least 32768, and
        // becomes 65535 - 65536 = -1.
        samples.push_back (v >= (1 << (bits - 1)) ? v - (1 << bits) : v);
    }
    return samples;
}
} // namespace

// Opens files whose length fields and contents disagree. The length reported must count the whole
// frames really there, with a warning when some are missing, and those frames must decode to the
// audio written.
TEST (RenderAudioInput, ReadsTheFramesPresentWhateverTheHeaderClaims)
{
    const auto audio = makeNoise (2, 4800, 0.5f);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Zero frames also allows the file to be refused, as the loop below shows.
        juce::int64 frames;
        bool warned;
    };
    std::vector<Case> cases;
    for (auto* format : { (juce::AudioFormat*) &wav, (juce::AudioFormat*) &aiff })
    {
        const auto whole = writeWithJuce (*format, audio, 16);
        const auto name = format == &wav ? juce::String ("WAV") : juce::String ("AIFF");
        cases.push_back ({ "whole", whole, 4800, false });
        // Cut in the middle of a frame: 1000 whole frames remain, plus two bytes of the next.
        cases.push_back ({ "cut short", juce::MemoryBlock (whole.getData(), whole.getSize() - (4800 - 1000) * 4 + 2), 1000, true });
        // Thirty bytes end before the sound data in either format: the smallest WAV header takes
        // 44 bytes, and an AIFF file needs more than that ahead of its first sample.
        cases.push_back ({ "cut in its header", juce::MemoryBlock (whole.getData(), 30), 0, true });
    }

    // A streamed WAV: its data size is the largest there is.
    auto streamed = writeWithJuce (wav, audio, 16);
    const auto sizeAt = wavChunkSizeOffset (streamed, "data");
    // Without a data chunk the offset would be 0, and the loop below would overwrite the "RIFF"
    // tag instead of a size.
    ASSERT_GT (sizeAt, 0u);
    for (int i = 0; i < 4; ++i)
        static_cast<unsigned char*> (streamed.getData())[sizeAt + (size_t) i] = 0xff;
    // No warning is expected here, although the claimed size is far beyond the file: that value
    // marks a length unknown when writing began, not lost audio.
    cases.push_back ({ "streamed (data size 0xFFFFFFFF)", streamed, 4800, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AudioInput input;
        const auto error = open (c.bytes, input);
        // An error is accepted only for the header cases. If such a file does open, it must still
        // report no frames and a warning.
        if (c.frames == 0 && error.isNotEmpty())
            continue; // a header cut short may leave nothing to open
        ASSERT_EQ (error, "");
        EXPECT_EQ (input.length, c.frames);
        EXPECT_EQ (input.warning.isNotEmpty(), c.warned) << input.warning;

        // The frames present read back as written.
        juce::AudioBuffer<float> back (2, (int) input.length);
        ASSERT_TRUE (input.reader->read (&back, 0, back.getNumSamples(), 0, true, true));
        // Every 97th frame is enough to reveal a shift or a wrong scale. The tolerance is one
        // 16-bit step, and a file without frames skips the loop.
        for (int i = 0; i < back.getNumSamples(); i += 97)
            EXPECT_NEAR (back.getSample (1, i), audio.getSample (1, i), 1.0f / 32768.0f) << i;
    }
}

// Builds small files by hand, since the framework would not write most of these. Each must be
// refused with a message that begins with the text in the table; more detail may follow it.
TEST (RenderAudioInput, FormatsThatCannotBeReadAreNamed)
{
    auto bytesOf = [] (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); };
    auto le = [] (juce::uint32 v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += (char) ((v >> (8 * i)) & 0xff);
        return out;
    };
    // The smallest WAV layout: a 16-byte format chunk and 64 zero bytes of data. The RIFF size
    // counts what follows it, 4 + 8 + 16 + 8 + 64 = 100. Byte rate and frame size follow from the
    // arguments, so only the property under test is unusual.
    auto wavWithFormat = [&] (int tag, int bits, juce::uint32 channels = 2) {
        const auto fmt = le ((juce::uint32) tag, 2) + le (channels, 2) + le (48000, 4) + le (48000 * channels * (juce::uint32) bits / 8, 4)
                         + le (channels * (juce::uint32) bits / 8, 2) + le ((juce::uint32) bits, 2);
        const std::string data (64, '\0');
        return "RIFF" + le ((juce::uint32) (4 + 8 + fmt.size() + 8 + data.size()), 4) + "WAVEfmt " + le ((juce::uint32) fmt.size(), 4)
               + fmt + "data" + le ((juce::uint32) data.size(), 4) + data;
    };
    // The body of an AIFC common chunk: 2 channels, 1000 frames, 16 bits, the rate 48000 as an
    // 80-bit float, the compression type, and its name as a counted string padded to even length.
    // The lengths are explicit because of the zero bytes. No sound data follows, yet the error
    // must name the compression.
    const std::string comm = std::string ("\x00\x02\x00\x00\x03\xe8\x00\x10", 8) + std::string ("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10)
                             + "ulaw" + std::string ("\x08uLaw 2:1\x00", 10);
    const auto aifc = "FORM" + bigEndian ((juce::uint32) (4 + 8 + comm.size()), 4) + "AIFCCOMM" + bigEndian ((juce::uint32) comm.size(), 4) + comm;

    // An AIFF file whose sound data chunk is renamed, or points before itself.
    juce::AiffAudioFormat aiffFormat;
    const auto aiffBytes = writeWithJuce (aiffFormat, makeNoise (2, 300), 16);
    std::string aiff (static_cast<const char*> (aiffBytes.getData()), aiffBytes.getSize());
    const auto soundData = aiff.find ("SSND");
    // Stops here if the tag is missing, because the edits below index from its position.
    ASSERT_NE (soundData, std::string::npos);
    auto renamed = aiff;
    renamed[soundData + 3] = 'X';
    auto offsetBefore = aiff;
    // The offset field lies behind the chunk's tag and size, hence + 8. Read as a signed number,
    // FF FF 7B 27 is -34009, which is before the chunk.
    offsetBefore.replace (soundData + 8, 4, "\xff\xff\x7b\x27");

    const struct
    {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        { "AIFF without a sound data chunk", renamed, "an AIFF file without sound data (no SSND chunk)" },
        { "AIFF whose sound data starts before its chunk", offsetBefore, "an AIFF file whose sound data starts outside its SSND chunk" },
        { "64-bit float WAV", wavWithFormat (3, 64), "unsupported format: 64-bit float WAV" },
        { "mu-law WAV", wavWithFormat (7, 8), "unsupported format: 8-bit mu-law WAV" },
        // Frames wider than the framework's readers take (they would loop for ever).
        { "WAV with 3000 channels", wavWithFormat (1, 16, 3000), "a WAV file with 3000 channels of 16-bit samples" },
        { "AIFC with mu-law", aifc, "unsupported format: AIFC with 'ulaw' compression" },
        { "FLAC", "fLaC" + std::string (60, '\0'), "unsupported format: FLAC" },
        { "text", "this is not audio", "not a WAV or AIFF file" },
        { "nothing", "", "not a WAV or AIFF file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before `input` so that it is destroyed after it: the reader inside `input`
        // reads from these bytes.
        const auto bytes = bytesOf (c.bytes);
        AudioInput input;
        const auto error = open (bytes, input);
        EXPECT_TRUE (error.startsWith (c.error)) << error;
    }

    // A WAV file is read as one whatever its name says.
    const auto folder = juce::File::createTempFile ("bathyra-format-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto disguised = folder.getChildFile ("really-a-wav.aif");
    juce::WavAudioFormat wav;
    // The temporary blocks live until the whole call has returned, so the pointer stays valid. The
    // two encodings have the same format and length, so the size taken from the second fits the
    // first.
    ASSERT_TRUE (disguised.replaceWithData (writeWithJuce (wav, makeNoise (1, 100), 24).getData(),
                                            writeWithJuce (wav, makeNoise (1, 100), 24).getSize()));
    AudioInput input;
    EXPECT_EQ (openAudioInput (disguised, input), "");
    EXPECT_EQ (input.formatName, "WAV");
    EXPECT_EQ (input.length, 100);
    folder.deleteRecursively();
}

// With an SMPTE division a tick is a fixed fraction of a second, independent of tempo: the time is
// ticks / (frame rate * ticks per frame). At 25 frames per second and 40 ticks per frame, tick
// 1000 is at exactly 1 second.
TEST (RenderMidiInput, SmpteTimeIsReadAsTheStandardDefinesIt)
{
    const std::vector<juce::uint32> ticks { 0, 40, 1000, 12345 };
    const struct
    {
        // The number stored in the file. For 29 it differs from the true rate, which is
        // 30000/1001, about 29.97.
        int framesPerSecond;
        double rate;
    } rates[] = { { 24, 24.0 }, { 25, 25.0 }, { 29, 30000.0 / 1001.0 }, { 30, 30.0 } };

    for (const auto& r : rates)
        for (const int ticksPerFrame : { 1, 40, 255 })
        {
            SCOPED_TRACE (juce::String (r.framesPerSecond) + " fps, " + juce::String (ticksPerFrame) + " ticks per frame");
            // The high byte holds the frame rate as a negative two's complement number, the low
            // byte the ticks per frame: 25 and 40 give 256 - 25 = 0xE7, so 0xE728.
            const auto division = (juce::uint16) (((256 - r.framesPerSecond) << 8) | ticksPerFrame);
            MidiInput input;
            ASSERT_EQ (readMidi (midiFile (division, { { "MTrk", controllerTrack (ticks) } }), input), "");
            // This must stop the test on a mismatch, as the loop below uses the running count of
            // controllers as an index into the four ticks.
            ASSERT_EQ (input.numControllerEvents, 4);
            int c = 0;
            for (const auto* event : input.events)
                if (event->message.isController())
                    EXPECT_DOUBLE_EQ (event->message.getTimeStamp(), ticks[(size_t) c++] / (r.rate * ticksPerFrame));
            EXPECT_TRUE (input.warnings.isEmpty());
        }
}

// The SMPTE divisions in the table decode as in the test above: 0xF9 is -7, and 0xE7 is -25 with a
// low byte of 0. The byte counts in the warnings come from `track`: three events of 4 bytes and a
// 4-byte end make 16, and the 3 stray bytes in front make 19.
TEST (RenderMidiInput, FilesWhoseEventsHaveNoTimeAreRefusedAndUnplayedPartsWarned)
{
    const auto track = controllerTrack ({ 0, 10, 20 });
    const struct
    {
        const char* name;
        std::string file;
        const char* error;   // empty: read
        const char* warning; // empty: none
        int controllers;
    } cases[] = {
        { "96 ticks per quarter note", midiFile (96, { { "MTrk", track } }), "", "", 3 },
        { "division 0", midiFile (0, { { "MTrk", track } }), "its time division is 0 ticks per quarter note", "", 0 },
        { "SMPTE at 7 frames per second", midiFile (0xf928, { { "MTrk", track } }), "gives 7 frames per second", "", 0 },
        { "SMPTE with 0 ticks per frame", midiFile (0xe700, { { "MTrk", track } }), "gives 0 ticks per frame", "", 0 },
        { "a track chunk of unknown type", midiFile (96, { { "MTrk", track }, { "MTrx", track } }), "",
          "its chunk 2 has the unknown type 'MTrx' (16 bytes) and is skipped", 3 },
        { "a data byte without a status", midiFile (96, { { "MTrk", vlq (0) + "\x4a\x10" + track } }), "",
          "cannot be read past byte 1 of 19", 0 },
        { "not MIDI at all", "MThd but not really a MIDI file", "not a standard MIDI file", "", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiInput input;
        const auto error = readMidi (c.file, input);
        // Without an expected text the error must be empty; otherwise it is enough that the
        // message contains the text.
        EXPECT_TRUE (juce::String (c.error).isEmpty() ? error.isEmpty() : error.contains (c.error)) << error;
        if (error.isNotEmpty())
            continue;
        EXPECT_EQ (input.numControllerEvents, c.controllers);
        // An empty text is contained in any string, so this passes for cases without a warning;
        // the next line is what checks that they have none.
        EXPECT_EQ (input.warnings.joinIntoString ("|").contains (c.warning), true) << input.warnings.joinIntoString ("|");
        EXPECT_EQ (input.warnings.isEmpty(), juce::String (c.warning).isEmpty());
    }
}

// The total of 400002 is both sets of events plus the two end-of-track events, so nothing is
// dropped and no note-offs are added for the notes left hanging.
TEST (RenderMidiInput, ManyEventsAtOneTickAreAllRead)
{
    // 200,000 controller events, and as many note-ons without note-offs, all at tick 0.
    std::string controllers, notes;
    for (int i = 0; i < 200000; ++i)
    {
        // The leading zero byte is the delta time that keeps the event at tick 0. It also makes
        // the explicit string length necessary.
        controllers += std::string ("\x00\xb0\x4a", 3) + (char) (i % 128);
        notes += std::string ("\x00\x90", 2) + (char) (i % 128) + "\x64";
    }
    const std::string end ("\x00\xff\x2f\x00", 4);
    MidiInput input;
    ASSERT_EQ (readMidi (midiFile (96, { { "MTrk", controllers + end }, { "MTrk", notes + end } }), input), "");
    EXPECT_EQ (input.numControllerEvents, 200000);
    EXPECT_EQ (input.events.getNumEvents(), 400002);
}

TEST_F (WrittenWav, PcmIsRoundedToTheNearestStepOrDitheredAroundIt)
{
    // A quiet signal, where truncation shows as an offset of half a step.
    juce::Random random (3);
    juce::AudioBuffer<float> audio (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.001f);

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        // The number of steps in full scale: 32768 at 16 bits, where this signal spans only about
        // 33 steps to either side of zero.
        const double scale = std::ldexp (1.0, bits - 1);

        const auto rounded = pcmSamples (write (audio, bits, Dither::none, 1), bits);
        const auto dithered = pcmSamples (write (audio, bits, Dither::tpdf, 1), bits);
        ASSERT_EQ (rounded.size(), 96000u);
        ASSERT_EQ (dithered.size(), 96000u);

        double ditherSum = 0.0, ditherSquares = 0.0, ditherLargest = 0.0;
        int roundedWrong = 0;
        for (size_t k = 0; k < rounded.size(); ++k)
        {
            // Undoes the interleaving to find the input sample behind entry k, then expresses it
            // in steps without rounding.
            const auto exact = (double) audio.getSample ((int) (k % 2), (int) (k / 2)) * scale;
            roundedWrong += rounded[k] == (int) std::floor (exact + 0.5) ? 0 : 1;
            const auto error = dithered[k] - exact;
            ditherLargest = std::max (ditherLargest, std::abs (error));
            ditherSum += error;
            ditherSquares += error * error;
        }
        EXPECT_EQ (roundedWrong, 0) << "without dither every sample is the nearest step";
        const auto n = (double) rounded.size();
        EXPECT_LT (std::abs (ditherSum / n), 0.02) << "dither adds no offset";
        // Rounding alone contributes a variance of 1/12 and triangular noise reaching one step
        // either way contributes 1/6, together 0.25.
        EXPECT_NEAR (ditherSquares / n, 1.0 / 12.0 + 1.0 / 6.0, 0.02) << "rounding error plus triangular noise of one step";
        // One step at most from the noise and half a step from the rounding after it.
        EXPECT_LE (ditherLargest, 1.5) << "never more than 1.5 steps away";

        // The dither noise is the seed's: the same seed gives the same samples.
        EXPECT_EQ (pcmSamples (write (audio, bits, Dither::tpdf, 1), bits), dithered);
        EXPECT_NE (pcmSamples (write (audio, bits, Dither::tpdf, 2), bits), dithered);
    }
}

TEST_F (WrittenWav, ClippedSamplesAreCountedAndFloatKeepsThem)
{
    juce::AudioBuffer<float> audio (2, 1000);
    int beyond = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = 1.2f * std::sin ((float) i * 0.05f + (float) ch);
            audio.setSample (ch, i, x);
            beyond += std::abs (x) > 1.0f ? 1 : 0;
        }
    // Makes sure the sine really exceeds full scale often enough for the counts below to mean
    // something.
    ASSERT_GT (beyond, 100);

    for (const int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        juce::int64 clipped = 0;
        // Dither is off so that the count can be predicted from the input alone.
        const auto bytes = write (audio, bits, Dither::none, 1, &clipped);

        // Samples at exactly full scale or within half a step below it round to the top step
        // without clipping; beyond it they clip.
        int expected = 0;
        const double scale = std::ldexp (1.0, bits - 1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto step = std::floor ((double) audio.getSample (ch, i) * scale + 0.5);
                // Float output has no integer range, so there the magnitude decides. For PCM the
                // rounded step decides, and the range is uneven: at 16 bits -1.0 gives -32768 and
                // fits, while 1.2 gives 39322, above the top step 32767, and counts.
                expected += bits == 32 ? (std::abs (audio.getSample (ch, i)) > 1.0f ? 1 : 0) : (step > scale - 1 || step < -scale ? 1 : 0);
            }
        EXPECT_EQ (clipped, expected);

        juce::WavAudioFormat wav;
        // The reader takes over the stream, which holds its own copy of the bytes; the last
        // argument has the stream deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 1000);
        EXPECT_EQ (reader->usesFloatingPointData, bits == 32);
        juce::AudioBuffer<float> back (2, 1000);
        reader->read (&back, 0, 1000, 0, true, true);
        EXPECT_EQ (back.getMagnitude (0, 1000) > 1.0f, bits == 32) << "float keeps what exceeds full scale";
    }
}
