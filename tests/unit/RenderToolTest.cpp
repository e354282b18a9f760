// Runs the built bathyra-render executable the way a user does.
#include "presets/FactoryPresets.h"
#include "support/ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
struct RunResult
{
    // Stays -1 when the executable could not be started, a value that matches none of the codes 0,
    // 1 and 2 the tests expect.
    int exitCode = -1;
    juce::String output;
};

// Passes the arguments as a list instead of one command string, so paths with spaces and names
// such as "bathyra's lair" arrive as single arguments.
RunResult runRender (const juce::StringArray& arguments)
{
    juce::StringArray command { BATHYRA_RENDER_PATH };
    command.addArray (arguments);
    juce::ChildProcess process;
    RunResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    // Reading comes before waiting because this call drains the pipe until the child closes it. A
    // child that prints more than the pipe holds would otherwise block on its write while the test
    // blocks on the wait.
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// Returns null when the content is not a WAV the format can parse. The reader takes over the
// released stream, and the final true has the format delete that stream if opening fails.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

// The ASSERT macros leave a function with a plain return, so this helper has to return void.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    // A JUCE file output stream appends to a file that already exists, so an old file has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    // The writer takes over the released stream. Its destruction at the closing brace completes
    // the header and closes the file, so the child process can read the WAV as soon as this helper
    // returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.release(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// GoogleTest builds a new fixture object per test, so each test has a folder of its own and can
// count files without seeing those of another.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("bathyra-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder;
};
} // namespace

TEST_F (RenderTool, DefaultInputRendersAnAudiblyProcessedFloatWav)
{
    const auto out = path ("default.wav");
    const auto result = runRender ({ "-o", out });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains (out));

    auto reader = openWav (juce::File (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, 6 * 48000);

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_TRUE (allFinite (audio));
    // Loose bounds: the RMS floor on the first channel rules out near silence, and the peak limit
    // over both channels rules out runaway feedback. Neither pins down the exact sound.
    EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.005f);
    EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 2.0f);
}

TEST_F (RenderTool, FileInputKeepsRateAndChannelsAndTailAndBitsApply)
{
    const auto in = folder.getChildFile ("mono.wav");
    writeWav (in, makeSine (1, 22050, 220.0, 44100.0, 0.5f), 44100.0, 24);

    const auto out = path ("mono-out.wav");
    // 333 divides neither the 22050 input frames (66 blocks and 72 frames) nor the whole length,
    // so the last block is a partial one and a length rounded to whole blocks would fail.
    const auto result = runRender ({ in.getFullPathName(), "-o", out, "--tail", "1.5", "--bits", "16", "--block", "333" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto reader = openWav (juce::File (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    // Half a second of input and the tail: 1.5 * 44100 = 66150 frames, which makes 88200 in total.
    EXPECT_EQ (reader->lengthInSamples, 22050 + 66150);
}

TEST_F (RenderTool, RenderIsTheProcessorRunInHostBlocksAndChoicesParseByNameOrIndex)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    // 32 bits keep the noise precise enough for the 1e-6 comparison, since the in-process run
    // takes the original buffer and the tool reads the file.
    writeWav (in, noise, 48000.0, 32);

    const auto byName = path ("by-name.wav");
    const auto byIndex = path ("by-index.wav");
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byName, "--set", "spaceMode=Deep", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byIndex, "--set", "spaceMode=4", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    EXPECT_TRUE (juce::File (byName).hasIdenticalContentTo (juce::File (byIndex)));

    // Rate and block size repeat those of the command line. 9000 frames make 35 blocks of 256 and
    // a last one of 40.
    ProcessorHarness h (2, 48000.0, 256);
    h.set ("spaceMode", 4.0f);
    h.set ("depth", 90.0f);
    const auto expected = h.run (noise);

    auto reader = openWav (juce::File (byName));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> rendered (2, 9000);
    reader->read (&rendered, 0, 9000, 0, true, true);
    EXPECT_LT (maxAbsDifference (expected, rendered), 1e-6f);
}

// Runs the tool once per row and looks at the folder after the last one. In this table code 2 goes
// with a malformed command line and code 1 with a well-formed one that fails on a file or a
// setting.
TEST_F (RenderTool, BadInputGivesAOneLineErrorAndLeavesNoOutput)
{
    const auto notAudio = folder.getChildFile ("text.wav");
    notAudio.replaceWithText ("this is not a wave file");
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");

    // The bare x.wav appears just in rows that fail while the options are parsed, so a correct
    // tool writes nothing into the working directory.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { {}, 2, "no output file given" },
        { { "-o" }, 2, "-o needs a file name" },
        { { "--frobnicate", "-o", "x.wav" }, 2, "unknown option '--frobnicate'" },
        { { "--block", "0", "-o", "x.wav" }, 2, "--block must be a whole number" },
        { { "--bits", "12", "-o", "x.wav" }, 2, "--bits must be 16, 24 or 32" },
        { { "--tail", "soon", "-o", "x.wav" }, 2, "--tail must be a number" },
        { { "--set", "depth", "-o", "x.wav" }, 2, "--set needs ID=VALUE" },
        { { path ("missing.wav"), "-o", path ("out.wav") }, 1, "input file not found" },
        { { notAudio.getFullPathName(), "-o", path ("out.wav") }, 1, "cannot read" },
        { { "-o", existing.getFullPathName(), "--set", "bogus=1" }, 1, "unknown parameter 'bogus'" },
        { { "-o", existing.getFullPathName(), "--set", "depth=deep" }, 1, "'deep' is not a number" },
        { { "-o", existing.getFullPathName(), "--set", "slope=96 dB/oct" }, 1, "is not a choice of slope" },
        { { "-o", existing.getFullPathName(), "--set", "on=maybe" }, 1, "is not a value of on" },
        { { "-o", notAudio.getChildFile ("out.wav").getFullPathName() }, 1, "output folder does not exist" },
        { { "-o", folder.getFullPathName() }, 1, "output path is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // trim drops the final line ending, so a newline that is still found means a second line
        // of output.
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }

    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2); // no temporary files left behind
}

TEST_F (RenderTool, HelpDescribesTheBuiltInInput)
{
    const auto result = runRender ({ "--help" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.contains ("Usage: bathyra-render"));
    EXPECT_TRUE (result.output.contains ("built-in 6-second stereo test phrase"));
}

TEST_F (RenderTool, ListPresetsPrintsTheFactoryListWithoutAnOutputFile)
{
    const auto result = runRender ({ "--list-presets" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::StringArray lines;
    lines.addLines (result.output.trimEnd());
    juce::StringArray expected;
    for (const auto& entry : loadFactoryPresetList())
        expected.add (entry.displayName);
    // The expected lines come from the program's own list, so a shortened list could still compare
    // equal; the fixed count catches that.
    ASSERT_EQ (lines.size(), 250);
    EXPECT_EQ (lines, expected);
    EXPECT_EQ (lines[4], "005 - Bathyra's Lair");
}

// Pins the order in which the options act, wherever they stand on the command line: factory
// preset, then preset file, then --set.
TEST_F (RenderTool, FactoryPresetByNumberOrNameAndPresetFileApplyBeforeSettings)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    writeWav (in, noise, 48000.0, 32);

    const auto userPreset = folder.getChildFile ("Murk.bthy");
    // Depth 20 and space mode 0 lie far from the 75 and 4 of factory preset 5, so applying the
    // file changes the sound clearly.
    userPreset.replaceWithText ("<PARAMETERS><PARAM id=\"depth\" value=\"20\"/><PARAM id=\"spaceMode\" value=\"0\"/></PARAMETERS>");

    const juce::StringArray ways[] = {
        { "--set", "wet=40", "--preset", "5" },
        { "--preset", "005", "--set", "wet=40" },
        { "--preset", "005 - Bathyra's Lair", "--set", "wet=40" },
        { "--preset", "bathyra's lair", "--set", "wet=40" },
    };
    juce::File first;
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.joinIntoString (" "));
        const auto out = folder.getNonexistentChildFile ("preset", ".wav");
        juce::StringArray arguments { in.getFullPathName(), "-o", out.getFullPathName() };
        arguments.addArray (way);
        const auto result = runRender (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        if (first == juce::File())
            first = out;
        else
            EXPECT_TRUE (out.hasIdenticalContentTo (first));
    }

    const auto layered = path ("layered.wav");
    // The options stand here in the reverse of the order in which they have to act.
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", layered, "--set", "wet=40", "--preset-file", userPreset.getFullPathName(),
                            "--preset", "Bathyra's Lair" })
                   .exitCode,
               0);

    // Applies the same layers in process. The command lines above give no --block, so 512 is taken
    // as the tool's block size.
    auto render = [&] (bool withFile) {
        ProcessorHarness h (2, 48000.0, 512);
        // The resource name is what presetFileName makes of number 5 and "Bathyra's Lair": the
        // apostrophe goes and the space becomes an underscore.
        applyPresetXml (h.processor, readPresetDocument (findEmbeddedResource ("005_Bathyras_Lair.bthy")));
        if (withFile)
            applyPresetXml (h.processor, readPresetFile (userPreset));
        h.set ("wet", 40.0f);
        return h.run (noise);
    };

    auto read = [] (const juce::File& file) {
        auto reader = openWav (file);
        juce::AudioBuffer<float> audio (2, 9000);
        if (reader != nullptr)
            reader->read (&audio, 0, 9000, 0, true, true);
        return audio;
    };

    EXPECT_LT (maxAbsDifference (render (false), read (first)), 1e-6f);
    EXPECT_LT (maxAbsDifference (render (true), read (juce::File (layered))), 1e-6f);
    EXPECT_GT (maxAbsDifference (read (first), read (juce::File (layered))), 1e-3f);
}

TEST_F (RenderTool, BadPresetOptionsGiveAOneLineError)
{
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    const auto out = existing.getFullPathName();
    const auto notAPreset = folder.getChildFile ("other.bthy");
    notAPreset.replaceWithText ("<PRESET depth=\"3\"/>");
    const auto xmlFile = folder.getChildFile ("preset.xml");
    // The root element is the expected one, so the extension is the sole reason to refuse this
    // file.
    xmlFile.replaceWithText ("<PARAMETERS depth=\"3\"/>");

    // The numbers 0 and 251 lie just outside the valid range of 1 to 250, and 5.5 must not be cut
    // down to preset 5. A missing or repeated option ends with code 2, an unusable value with 1.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "-o", out, "--preset" }, 2, "--preset needs a preset number or name" },
        { { "-o", out, "--preset", "1", "--preset", "2" }, 2, "--preset given more than once" },
        { { "-o", out, "--preset-file" }, 2, "--preset-file needs a file name" },
        { { "-o", out, "--preset", "0" }, 1, "unknown preset '0'" },
        { { "-o", out, "--preset", "251" }, 1, "unknown preset '251'" },
        { { "-o", out, "--preset", "No Such Place" }, 1, "unknown preset 'No Such Place'" },
        { { "-o", out, "--preset", "5.5" }, 1, "unknown preset '5.5'" },
        { { "-o", out, "--preset-file", xmlFile.getFullPathName() }, 1, "must have the .bthy extension" },
        { { "-o", out, "--preset-file", path ("missing.bthy") }, 1, "preset file not found" },
        { { "-o", out, "--preset-file", notAPreset.getFullPathName() }, 1, "cannot read preset file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

namespace
{
// A format-1 file: the tempo map in the first track (97 bpm, then 120 bpm from tick 48), and in
// the second a note and a controller ramp on channel 3, controller 74: one event every other tick.
constexpr int rampTicksPerQuarter = 96;
constexpr int rampEvents = 30;

// Odd ticks keep the events off tick 48: number 23 falls on tick 47 and number 24 on tick 49, so
// each lies clearly on one side of the tempo change.
int rampTick (int i) { return 2 * i + 1; }
// Multiplies before dividing, so whole-number division still reaches both ends: 0 gives 0, 15
// gives 65 and 29 gives 127.
int rampValue (int i) { return i * 127 / (rampEvents - 1); }

// Worked out from the tempo map here, not by the framework.
double rampSeconds (int tick)
{
    // Seconds per tick: a quarter lasts 618557 microseconds at 97 bpm and 500000 at 120 bpm, so a
    // tick is about 6.44 ms before the change and 5.21 ms after it.
    const double slow = 618557.0e-6 / rampTicksPerQuarter, fast = 500000.0e-6 / rampTicksPerQuarter;
    // Both branches meet at 48 * slow, so time has no jump at tick 48. Tick 59, the last event,
    // comes to 0.3093 + 11 * 0.00521 = 0.3666 s.
    return tick <= 48 ? tick * slow : 48 * slow + (tick - 48) * fast;
}

void writeControllerRamp (const juce::File& file)
{
    juce::MidiMessageSequence tempo, ramp;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (618557), 0.0);
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 48.0);
    ramp.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 0.0);
    for (int i = 0; i < rampEvents; ++i)
        ramp.addEvent (juce::MidiMessage::controllerEvent (3, 74, rampValue (i)), rampTick (i));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (rampTicksPerQuarter);
    midi.addTrack (tempo);
    midi.addTrack (ramp);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (midi.writeTo (stream, 1));
}

juce::AudioBuffer<float> readWav (const juce::File& file, int channels, int length)
{
    juce::AudioBuffer<float> audio (channels, length);
    // Silence stays in place where the file cannot be opened, so a failed render shows as a
    // difference in the comparison and not as leftover memory.
    audio.clear();
    if (auto reader = openWav (file))
        reader->read (&audio, 0, length, 0, true, true);
    return audio;
}
} // namespace

// Renders the same noise without MIDI, with the recording mapped to mix on its own channel, and
// with the mapping on a channel the recording does not use.
TEST_F (RenderTool, ControllerRecordingDrivesAMappedParameterAsInAHost)
{
    const double rate = 48000.0;
    const int block = 256;
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 24000, 0.4f);
    writeWav (in, noise, rate, 32);
    const auto ramp = folder.getChildFile ("ramp.mid");
    writeControllerRamp (ramp);

    const auto plain = path ("plain.wav");
    const auto driven = path ("driven.wav");
    const auto otherChannel = path ("other-channel.wav");
    const juce::StringArray common { in.getFullPathName(), "--block", juce::String (block), "--set", "depth=70" };

    auto render = [&] (const juce::String& out, const juce::StringArray& extra) {
        auto arguments = common;
        arguments.addArray ({ "-o", out });
        arguments.addArray (extra);
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.output;
    };
    render (plain, {});
    render (driven, { "--midi", ramp.getFullPathName(), "--map", "74:3=mix" });
    render (otherChannel, { "--midi", ramp.getFullPathName(), "--map", "74:4=mix" });

    EXPECT_TRUE (juce::File (otherChannel).hasIdenticalContentTo (juce::File (plain))) << "channel 4 is not channel 3";

    // The same processor driven in process: the mapping learnt the user's way, each event in
    // the block that holds its time. The values act in their own block; when the manager's timer
    // then tells the parameter (here after every fifth block, as a message thread might) changes
    // nothing.
    ProcessorHarness h (2, rate, block);
    h.set ("depth", 70.0f);
    auto& manager = h.processor.midiLearnManager;
    // Learning follows a fixed order: switch it on, feed one controller event, let the timer
    // callback pass it on, assign it to mix, switch it off. The callback is called by hand so that
    // the test does not wait for a running timer.
    manager.startLearning();
    juce::MidiBuffer touch;
    touch.addEvent (juce::MidiMessage::controllerEvent (3, 74, 0), 0);
    manager.processMidi (touch);
    manager.timerCallback();
    manager.assignLearnedController ("mix");
    manager.stopLearning();
    ASSERT_EQ (manager.getMappings().size(), 1u);

    juce::AudioBuffer<float> expected (noise);
    for (int start = 0; start < expected.getNumSamples(); start += block)
    {
        const int n = std::min (block, expected.getNumSamples() - start);
        juce::MidiBuffer midi;
        // Picks the events whose sample lies in this block and stores them at an offset from its
        // start. Event 0 falls at 0.006443 * 48000 = 309, which is offset 53 in the block that
        // starts at 256.
        for (int i = 0; i < rampEvents; ++i)
            if (const auto sample = (int) std::floor (rampSeconds (rampTick (i)) * rate); sample >= start && sample < start + n)
                midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, rampValue (i)), sample - start);
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start, n);
        h.processor.processBlock (view, midi);
        if ((start / block) % 5 == 4)
            manager.timerCallback();
    }
    // Passes on what the last blocks may have left waiting before the parameter is read.
    manager.timerCallback();
    EXPECT_FLOAT_EQ (h.processor.parameters.getRawParameterValue ("mix")->load(), 100.0f) << "the ramp ends at 127";

    const auto renderedPlain = readWav (juce::File (plain), 2, noise.getNumSamples());
    const auto renderedDriven = readWav (juce::File (driven), 2, noise.getNumSamples());
    EXPECT_LT (maxAbsDifference (renderedDriven, expected), 1e-6f);
    EXPECT_GT (maxAbsDifference (renderedDriven, renderedPlain), 1e-3f) << "the ramp changed nothing";
}

TEST_F (RenderTool, SavedStateRestoresTheSameSettingsAndMappings)
{
    const auto in = folder.getChildFile ("noise.wav");
    writeWav (in, makeNoise (2, 12000, 0.4f), 48000.0, 32);
    const auto ramp = folder.getChildFile ("ramp.mid");
    writeControllerRamp (ramp);
    const auto input = in.getFullPathName();
    const auto first = folder.getChildFile ("first.state");
    const auto second = folder.getChildFile ("second.state");

    auto run = [] (const juce::StringArray& arguments) {
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ") << ": " << result.output;
    };
    run ({ input, "-o", path ("a.wav"), "--set", "depth=90", "--set", "spaceMode=Deep", "--map", "74:3=mix",
           "--save-state", first.getFullPathName() });
    // Gives no --set or --map, so what differs from the defaults in second.state can come from
    // first.state alone.
    run ({ input, "-o", path ("b.wav"), "--state", first.getFullPathName(), "--save-state", second.getFullPathName() });

    ASSERT_TRUE (first.existsAsFile());
    EXPECT_TRUE (second.hasIdenticalContentTo (first));
    EXPECT_TRUE (juce::File (path ("b.wav")).hasIdenticalContentTo (juce::File (path ("a.wav"))));

    juce::MemoryBlock block;
    ASSERT_TRUE (first.loadFileAsData (block));
    const auto document = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (document, nullptr);
    EXPECT_DOUBLE_EQ (document->getChildByAttribute ("id", "depth")->getDoubleAttribute ("value"), 90.0);
    EXPECT_DOUBLE_EQ (document->getChildByAttribute ("id", "spaceMode")->getDoubleAttribute ("value"), 4.0);
    // Ends up null both when the mappings element is absent and when it is empty, so one assert
    // covers the two cases.
    auto* map = document->getChildByName ("MIDI_MAPPINGS") != nullptr ? document->getChildByName ("MIDI_MAPPINGS")->getFirstChildElement() : nullptr;
    ASSERT_NE (map, nullptr);
    EXPECT_EQ (map->getIntAttribute ("cc"), 74);
    EXPECT_EQ (map->getIntAttribute ("ch"), 3);
    EXPECT_EQ (map->getStringAttribute ("param"), "mix");

    // The mapping in the state drives the render like one given with --map.
    run ({ input, "-o", path ("c.wav"), "--state", first.getFullPathName(), "--midi", ramp.getFullPathName() });
    run ({ input, "-o", path ("d.wav"), "--set", "depth=90", "--set", "spaceMode=Deep", "--map", "74:3=mix", "--midi",
           ramp.getFullPathName() });
    EXPECT_TRUE (juce::File (path ("c.wav")).hasIdenticalContentTo (juce::File (path ("d.wav"))));
    // Shows that the ramp had an effect; if MIDI were ignored, the match above would still hold.
    EXPECT_FALSE (juce::File (path ("c.wav")).hasIdenticalContentTo (juce::File (path ("a.wav"))));

    // --set applies after --state, and a new --map for the same parameter replaces the old one.
    const auto third = folder.getChildFile ("third.state");
    // Runs without -o: saving a state is enough of a result.
    run ({ "--state", first.getFullPathName(), "--set", "depth=20", "--map", "7:1=mix", "--save-state", third.getFullPathName() });
    juce::MemoryBlock thirdBlock;
    ASSERT_TRUE (third.loadFileAsData (thirdBlock));
    const auto changed = juce::AudioProcessor::getXmlFromBinary (thirdBlock.getData(), (int) thirdBlock.getSize());
    ASSERT_NE (changed, nullptr);
    EXPECT_DOUBLE_EQ (changed->getChildByAttribute ("id", "depth")->getDoubleAttribute ("value"), 20.0);
    EXPECT_DOUBLE_EQ (changed->getChildByAttribute ("id", "spaceMode")->getDoubleAttribute ("value"), 4.0);
    auto* mappings = changed->getChildByName ("MIDI_MAPPINGS");
    ASSERT_NE (mappings, nullptr);
    // One entry left means the new mapping took the place of 74:3 and was not added beside it.
    ASSERT_EQ (mappings->getNumChildElements(), 1);
    EXPECT_EQ (mappings->getFirstChildElement()->getIntAttribute ("cc"), 7);
    EXPECT_EQ (mappings->getFirstChildElement()->getIntAttribute ("ch"), 1);
}

// The rows share an output file that already exists. The last row could render and fails on the
// state file alone, and even then the output has to stay as it was.
TEST_F (RenderTool, BadMidiAndStateOptionsGiveAOneLineError)
{
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    const auto out = existing.getFullPathName();
    const auto text = folder.getChildFile ("text.mid");
    text.replaceWithText ("MThd but not really a MIDI file");
    const auto notAState = folder.getChildFile ("text.state");
    notAState.replaceWithText ("PARAMETERS");
    const auto foreign = folder.getChildFile ("foreign.state");
    {
        // Builds a valid wrapper around the wrong root element, so the refusal has to come from
        // the XML inside.
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PRESET"), block);
        foreign.replaceWithData (block.getData(), block.getSize());
    }
    const auto nowhere = folder.getChildFile ("no-folder").getChildFile ("x.state").getFullPathName();

    // Controller numbers run from 0 to 127 and channels from 1 to 16, and the rows step just
    // outside both ranges. A minus sign still parses as a number and gets the range message, while
    // 7.5 and cc count as malformed.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "-o", out, "--midi" }, 2, "--midi needs a file name" },
        { { "-o", out, "--state" }, 2, "--state needs a file name" },
        { { "-o", out, "--state", "a", "--state", "b" }, 2, "--state given more than once" },
        { { "-o", out, "--map" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "74=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "74:1" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "cc:1=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "7.5:1=mix" }, 2, "--map needs CC:CHANNEL=PARAMETER" },
        { { "-o", out, "--map", "128:1=mix" }, 2, "--map controller must be 0 to 127" },
        { { "-o", out, "--map", "-1:1=mix" }, 2, "--map controller must be 0 to 127" },
        { { "-o", out, "--map", "74:0=mix" }, 2, "--map channel must be 1 to 16" },
        { { "-o", out, "--map", "74:17=mix" }, 2, "--map channel must be 1 to 16" },
        { { "-o", out, "--map", "74:1=bogus" }, 2, "unknown parameter 'bogus' in --map" },
        { { "-o", out, "--midi", path ("missing.mid") }, 1, "MIDI file not found" },
        { { "-o", out, "--midi", text.getFullPathName() }, 1, "cannot read MIDI file" },
        { { "-o", out, "--state", path ("missing.state") }, 1, "state file not found" },
        { { "-o", out, "--state", notAState.getFullPathName() }, 1, "not a Bathyra state block" },
        { { "-o", out, "--state", foreign.getFullPathName() }, 1, "not a Bathyra state block" },
        { { "-o", out, "--save-state", nowhere }, 1, "cannot write state file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line expected";
    }
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}
