// Runs the built bathyra-render executable the way a user does.
#include "presets/FactoryPresets.h"
#include "support/ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runRender (const juce::StringArray& arguments)
{
    juce::StringArray command { BATHYRA_RENDER_PATH };
    command.addArray (arguments);
    juce::ChildProcess process;
    RunResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.release(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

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
    EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.005f);
    EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 2.0f);
}

TEST_F (RenderTool, FileInputKeepsRateAndChannelsAndTailAndBitsApply)
{
    const auto in = folder.getChildFile ("mono.wav");
    writeWav (in, makeSine (1, 22050, 220.0, 44100.0, 0.5f), 44100.0, 24);

    const auto out = path ("mono-out.wav");
    const auto result = runRender ({ in.getFullPathName(), "-o", out, "--tail", "1.5", "--bits", "16", "--block", "333" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto reader = openWav (juce::File (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->lengthInSamples, 22050 + 66150);
}

TEST_F (RenderTool, RenderIsTheProcessorRunInHostBlocksAndChoicesParseByNameOrIndex)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    writeWav (in, noise, 48000.0, 32);

    const auto byName = path ("by-name.wav");
    const auto byIndex = path ("by-index.wav");
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byName, "--set", "spaceMode=Deep", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", byIndex, "--set", "spaceMode=4", "--set", "depth=90", "--block", "256" }).exitCode, 0);
    EXPECT_TRUE (juce::File (byName).hasIdenticalContentTo (juce::File (byIndex)));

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

TEST_F (RenderTool, BadInputGivesAOneLineErrorAndLeavesNoOutput)
{
    const auto notAudio = folder.getChildFile ("text.wav");
    notAudio.replaceWithText ("this is not a wave file");
    const auto existing = folder.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");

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
    ASSERT_EQ (lines.size(), 250);
    EXPECT_EQ (lines, expected);
    EXPECT_EQ (lines[4], "005 - Bathyra's Lair");
}

TEST_F (RenderTool, FactoryPresetByNumberOrNameAndPresetFileApplyBeforeSettings)
{
    const auto in = folder.getChildFile ("noise.wav");
    const auto noise = makeNoise (2, 9000, 0.4f);
    writeWav (in, noise, 48000.0, 32);

    const auto userPreset = folder.getChildFile ("Murk.bthy");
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
    ASSERT_EQ (runRender ({ in.getFullPathName(), "-o", layered, "--set", "wet=40", "--preset-file", userPreset.getFullPathName(),
                            "--preset", "Bathyra's Lair" })
                   .exitCode,
               0);

    auto render = [&] (bool withFile) {
        ProcessorHarness h (2, 48000.0, 512);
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
    xmlFile.replaceWithText ("<PARAMETERS depth=\"3\"/>");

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
