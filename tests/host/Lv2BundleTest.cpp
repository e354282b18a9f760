// The built LV2 bundle as LV2 hosts meet it: described and run by lilv's own tools (an LV2 host
// independent of our framework), and its state saved and restored through the framework's LV2
// hosting.

#include "processor/PluginProcessor.h"
#include "../support/LearnMapping.h"
#include "../support/ProgramRun.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
const juce::String pluginUri ("https://corvane.audio/plugins/bathyra");

juce::File bundleFolder()
{
    return juce::File (BATHYRA_LV2_MODULE_FILE).getParentDirectory();
}

struct Run
{
    bool finished = false;
    int exitCode = -1;
    juce::String output, errors;
};

// Runs `command` with LV2_PATH naming the folder that holds the built bundle; standard output
// and standard error are kept apart.
Run runWithLv2Path (const juce::StringArray& command)
{
    const auto errorFile = juce::File::createTempFile (".err");
    juce::StringArray shell { "sh", "-c", "LV2_PATH=\"$1\"; export LV2_PATH; errors=\"$2\"; shift 2; exec \"$@\" 2>\"$errors\"",
                              "sh", bundleFolder().getParentDirectory().getFullPathName(), errorFile.getFullPathName() };
    shell.addArray (command);

    const auto program = runProgram (shell, juce::ChildProcess::wantStdOut);
    Run run { program.finished, program.exitCode, program.output, errorFile.loadFileAsString() };
    errorFile.deleteFile();
    return run;
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return buffer;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// A second of noise and a low sine, stereo at 48 kHz, as 32-bit float samples.
juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> buffer (2, 48000);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f)
                                        + 0.3f * std::sin ((float) i * (0.02f + 0.01f * (float) c)));
    return buffer;
}

juce::File freshTempFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("bathyra-lv2-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                     + juce::String (juce::Random::getSystemRandom().nextInt()));
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (Lv2BundleTest, Lv2infoReadsTheBundleWithoutWarnings)
{
    const auto run = runWithLv2Path ({ "lv2info", pluginUri });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "") << "lilv warned about the bundle's description";

    EXPECT_TRUE (run.output.startsWith (pluginUri)) << run.output;
    EXPECT_TRUE (run.output.contains ("Name:              Bathyra")) << run.output;
    EXPECT_TRUE (run.output.contains ("Author:            Corvane")) << run.output;
    EXPECT_TRUE (run.output.contains ("Author Email:      mailto:")) << run.output;
    EXPECT_TRUE (run.output.contains ("http://lv2plug.in/ns/ext/state#interface")) << run.output;
    // Nothing the simplest host lacks is required.
    EXPECT_FALSE (run.output.contains ("Required Features")) << run.output;

    // Two audio inputs and two audio outputs, the event ports optional. lilv lists a port's
    // classes in an order of its own (it differs between machines), so each port's section
    // is searched as a whole.
    const auto portSection = [&run] (int index)
    {
        return run.output.fromFirstOccurrenceOf ("Port " + juce::String (index) + ":", false, false)
                         .upToFirstOccurrenceOf ("\tPort ", false, false);
    };
    int audioIn = 0, audioOut = 0;
    for (int index = 0; index < 6; ++index)
        if (const auto section = portSection (index); section.contains ("#AudioPort"))
        {
            audioIn += section.contains ("#InputPort") ? 1 : 0;
            audioOut += section.contains ("#OutputPort") ? 1 : 0;
        }
    EXPECT_EQ (audioIn, 2) << run.output;
    EXPECT_EQ (audioOut, 2) << run.output;
    for (int index : { 4, 5 })
    {
        const auto section = portSection (index);
        EXPECT_TRUE (section.contains ("#AtomPort")) << section;
        EXPECT_TRUE (section.contains ("#connectionOptional")) << section;
    }
}

// lilv's lv2apply runs the plug-in one frame per run at its default settings and reports no
// latency compensation; the render tool run with blocks of one sample must give the same output.
TEST (Lv2BundleTest, Lv2applyOutputEqualsTheRenderTool)
{
    const auto folder = freshTempFolder();
    const auto input = folder.getChildFile ("in.wav"), viaLv2 = folder.getChildFile ("lv2.wav"),
               viaRender = folder.getChildFile ("render.wav");
    const auto signal = testSignal();
    ASSERT_TRUE (writeWav (input, signal, 48000.0));

    const auto lv2 = runWithLv2Path ({ "lv2apply", "-i", input.getFullPathName(), "-o", viaLv2.getFullPathName(), pluginUri });
    ASSERT_TRUE (lv2.finished);
    ASSERT_EQ (lv2.exitCode, 0) << lv2.errors;

    juce::ChildProcess render;
    ASSERT_TRUE (render.start (juce::StringArray { BATHYRA_RENDER_PATH, input.getFullPathName(), "-o",
                                                   viaRender.getFullPathName(), "--block", "1" }));
    const auto renderOutput = render.readAllProcessOutput();
    ASSERT_TRUE (render.waitForProcessToFinish (120000));
    ASSERT_EQ (render.getExitCode(), 0u) << renderOutput;

    double lv2Rate = 0.0, renderRate = 0.0;
    const auto a = readWav (viaLv2, lv2Rate);
    const auto b = readWav (viaRender, renderRate);
    ASSERT_EQ (a.getNumChannels(), 2);
    ASSERT_EQ (b.getNumChannels(), 2);
    ASSERT_EQ (a.getNumSamples(), signal.getNumSamples());
    ASSERT_GE (b.getNumSamples(), a.getNumSamples());
    EXPECT_EQ (lv2Rate, 48000.0);
    EXPECT_EQ (renderRate, 48000.0);

    double worst = 0.0, changed = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
            changed = std::max (changed, (double) std::abs (a.getSample (c, i) - signal.getSample (c, i)));
        }
    EXPECT_LE (worst, 1.0e-6);
    EXPECT_GT (changed, 1.0e-2) << "the plug-in passed the input through";
    folder.deleteRecursively();
}

namespace
{
// Parameters and two MIDI mappings, made the way a user makes them, as the plug-in's state block.
juce::MemoryBlock userState()
{
    CNBathyraAudioProcessor processor;
    const struct { const char* id; float normalised; } values[] = {
        { ParameterIDs::depth, 0.2f }, { ParameterIDs::wet, 0.7f }, { ParameterIDs::spaceMode, 0.6f }, { ParameterIDs::mix, 0.35f } };
    for (auto v : values)
        processor.parameters.getParameter (v.id)->setValueNotifyingHost (v.normalised);

    auto& manager = processor.midiLearnManager;
    const struct { int channel, controller; const char* id; } mappings[] = { { 5, 71, ParameterIDs::resonance },
                                                                             { 16, 1, ParameterIDs::wet } };
    for (const auto& m : mappings)
        learnMapping (manager, m.channel, m.controller, m.id);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The framework's LV2 host saves the plug-in's state as a Turtle document in which the plug-in's
// own state block is a base64 string; these find and replace it.
const juce::String stateKey = "StateString> \"";

juce::MemoryBlock pluginBlockIn (const juce::MemoryBlock& hostState)
{
    const auto text = hostState.toString();
    juce::MemoryBlock block;
    block.fromBase64Encoding (text.fromFirstOccurrenceOf (stateKey, false, false).upToFirstOccurrenceOf ("\"", false, false));
    return block;
}

juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginBlock)
{
    const auto text = hostState.toString();
    const auto before = text.upToFirstOccurrenceOf (stateKey, true, false);
    const auto after = text.fromFirstOccurrenceOf (stateKey, false, false).fromFirstOccurrenceOf ("\"", true, false);
    const auto replaced = before + pluginBlock.toBase64Encoding() + after;
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() + 1 };
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& pluginBlock)
{
    return juce::AudioProcessor::getXmlFromBinary (pluginBlock.getData(), (int) pluginBlock.getSize());
}
} // namespace

TEST (Lv2StateTest, StateSavedThroughLv2RestoresParametersAndMappingsIntoASecondInstance)
{
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder().getParentDirectory().getFullPathName()), false);
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginUri);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Bathyra");
    EXPECT_EQ (found[0]->manufacturerName, "Corvane");

    juce::String error;
    auto first = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    auto second = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (first, nullptr) << error;
    ASSERT_NE (second, nullptr) << error;

    // The user's settings reach the first instance through the LV2 state interface ...
    juce::MemoryBlock untouched;
    first->getStateInformation (untouched);
    ASSERT_GT (pluginBlockIn (untouched).getSize(), 8u) << untouched.toString();
    const auto expected = documentOf (userState());
    ASSERT_NE (expected, nullptr);
    ASSERT_NE (expected->getChildByName ("MIDI_MAPPINGS"), nullptr);
    first->setStateInformation (withPluginBlock (untouched, userState()).getData(),
                                (int) withPluginBlock (untouched, userState()).getSize());

    // ... and what the first saves, restored into the second, gives the same settings back.
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);

    for (const auto* state : { &saved, &again })
    {
        const auto document = documentOf (pluginBlockIn (*state));
        ASSERT_NE (document, nullptr) << state->toString();
        EXPECT_TRUE (document->isEquivalentTo (expected.get(), false))
            << document->toString() << "\nexpected\n" << expected->toString();
    }

    // The host sees the restored parameter values as well, once the plug-in has run (it reports
    // them through its event output).
    second->setPlayConfigDetails (2, 2, 48000.0, 512);
    second->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    second->processBlock (block, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    CNBathyraAudioProcessor reference;
    reference.setStateInformation (userState().getData(), (int) userState().getSize());
    for (auto* id : { ParameterIDs::depth, ParameterIDs::wet, ParameterIDs::mix })
    {
        SCOPED_TRACE (id);
        auto* want = reference.parameters.getParameter (id);
        juce::AudioProcessorParameter* got = nullptr;
        for (auto* p : second->getParameters())
            if (p->getName (100) == want->getName (100))
                got = p;
        ASSERT_NE (got, nullptr);
        EXPECT_NEAR (got->getValue(), want->getValue(), 1.0e-6f);
    }
}
