// MIDI learn and the plug-in state through the built VST3 module, hosted by the framework: the
// controller messages of a block reach the plug-in through the wrapper's controller parameters,
// and the host's saved state carries the mappings into a new instance.

#include "processor/PluginProcessor.h"
#include "HostedVst3.h"
#include "../support/LearnMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<juce::AudioPluginInstance> loadHosted()
{
    auto instance = hostedvst3::createInstance (rate, blockSize);
    if (instance != nullptr)
    {
        instance->setPlayConfigDetails (2, 2, rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    }
    return instance;
}

using hostedvst3::findParameter;

// The plug-in's own state block, wrapped the way the framework's VST3 host stores a component's
// state in its project.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// A plug-in state whose MIDI_MAPPINGS bind controller 74 on channel 3 to Depth and 20 on
// channel 1 to Mix, made the way a user makes them.
juce::MemoryBlock stateWithMappings()
{
    CNBathyraAudioProcessor processor;
    auto& manager = processor.midiLearnManager;
    const struct { int channel, controller; const char* id; } mappings[] = { { 3, 74, ParameterIDs::depth }, { 1, 20, ParameterIDs::mix } };
    for (const auto& m : mappings)
        learnMapping (manager, m.channel, m.controller, m.id);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void processBlock (juce::AudioProcessor& processor, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    processor.processBlock (buffer, midi);
}

// Sends one controller message in a block's MIDI, then plays empty blocks and runs the message
// loop (where the plug-in's timers run) until `parameter` reaches `expected` or a generous bound
// runs out. Returns the value it ended with.
float sendAndWait (juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter, int channel, int controller,
                   int value, float expected)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 17);
    processBlock (processor, midi);

    for (int round = 0; round < 200 && parameter.getValue() != expected; ++round)
    {
        juce::MidiBuffer empty;
        processBlock (processor, empty);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return parameter.getValue();
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// Gives the plug-in's timers time to apply anything that would arrive.
void settle (juce::AudioProcessor& processor)
{
    for (int round = 0; round < 10; ++round)
    {
        juce::MidiBuffer empty;
        processBlock (processor, empty);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}
} // namespace

TEST (Vst3MidiStateTest, ControllerMessagesInABlockMoveTheMappedParameter)
{
    auto hosted = loadHosted();
    ASSERT_NE (hosted, nullptr);
    const auto hostState = hostStateFor (stateWithMappings());
    hosted->setStateInformation (hostState.getData(), (int) hostState.getSize());

    auto* depth = findParameter (*hosted, ParameterNames::depth);
    auto* mix = findParameter (*hosted, ParameterNames::mix);
    ASSERT_NE (depth, nullptr);
    ASSERT_NE (mix, nullptr);
    const float mixBefore = mix->getValue();
    ASSERT_NE (depth->getValue(), 1.0f);

    EXPECT_EQ (sendAndWait (*hosted, *depth, 3, 74, 127, 1.0f), 1.0f);
    EXPECT_EQ (sendAndWait (*hosted, *depth, 3, 74, 0, 0.0f), 0.0f);
    EXPECT_EQ (mix->getValue(), mixBefore) << "another controller's parameter moved";

    // The same controller on another channel, and an unmapped controller, move nothing.
    juce::MidiBuffer others;
    others.addEvent (juce::MidiMessage::controllerEvent (4, 74, 127), 0);
    others.addEvent (juce::MidiMessage::controllerEvent (3, 75, 127), 1);
    processBlock (*hosted, others);
    settle (*hosted);
    EXPECT_EQ (depth->getValue(), 0.0f);

    EXPECT_EQ (sendAndWait (*hosted, *mix, 1, 20, 0, 0.0f), 0.0f);
}

TEST (Vst3MidiStateTest, StateSavedByTheHostRestoresParametersAndMappingsInANewInstance)
{
    auto first = loadHosted();
    ASSERT_NE (first, nullptr);
    const auto initial = hostStateFor (stateWithMappings());
    first->setStateInformation (initial.getData(), (int) initial.getSize());
    findParameter (*first, ParameterNames::resonance)->setValueNotifyingHost (0.9f);
    findParameter (*first, ParameterNames::wet)->setValueNotifyingHost (0.15f);
    auto* firstDepth = findParameter (*first, ParameterNames::depth);
    ASSERT_EQ (sendAndWait (*first, *firstDepth, 3, 74, 127, 1.0f), 1.0f);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    first.reset();

    auto second = loadHosted();
    ASSERT_NE (second, nullptr);
    auto* depth = findParameter (*second, ParameterNames::depth);
    auto* resonance = findParameter (*second, ParameterNames::resonance);
    auto* wet = findParameter (*second, ParameterNames::wet);
    ASSERT_NE (depth->getValue(), 1.0f);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (depth->getValue(), 1.0f) << "the value MIDI set was saved";
    EXPECT_NEAR (resonance->getValue(), 0.9f, 1.0e-6f);
    EXPECT_NEAR (wet->getValue(), 0.15f, 1.0e-6f);

    // The mappings came along: the restored instance follows the same controllers.
    EXPECT_EQ (sendAndWait (*second, *depth, 3, 74, 0, 0.0f), 0.0f);
    auto* mix = findParameter (*second, ParameterNames::mix);
    EXPECT_EQ (sendAndWait (*second, *mix, 1, 20, 127, 1.0f), 1.0f);
    EXPECT_NEAR (resonance->getValue(), 0.9f, 1.0e-6f);
}

namespace
{
juce::File freshFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    return audio;
}
} // namespace

// A controller recording through the module under the host's offline processing: two exports give
// the same output, whenever the plug-in's timer happens to run between the blocks, and the same
// as the render tool's `--midi` output from the same state.
TEST (Vst3MidiStateTest, OfflineExportsWithControllerMovesAreRepeatableAndMatchTheRenderTool)
{
    const auto folder = freshFolder ("bathyra-offline-export");
    const int length = (int) rate;
    juce::Random noise (17);
    juce::AudioBuffer<float> input (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, (noise.nextFloat() * 2.0f - 1.0f) * 0.4f);
    const auto inputFile = folder.getChildFile ("input.wav");
    writeFloatWav (inputFile, input, rate);

    // A controller recording: a step and a sweep of depth (74 on channel 3), steps of mix (20 on 1).
    juce::MidiMessageSequence track;
    for (int k = 0; k < 40; ++k)
        track.addEvent (juce::MidiMessage::controllerEvent (3, 74, k < 10 ? 127 : 127 - 3 * k), 100.0 + 37.0 * k);
    for (int k = 0; k < 6; ++k)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 20, 30 + 19 * k), 211.0 + 290.0 * k);
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (960);
    midiFile.addTrack (track);
    const auto midiPath = folder.getChildFile ("controllers.mid");
    {
        juce::FileOutputStream out (midiPath);
        ASSERT_TRUE (out.openedOk());
        midiFile.writeTo (out);
    }
    // The events' sample positions, as the render tool places them.
    juce::MidiFile readBack;
    {
        juce::FileInputStream in (midiPath);
        ASSERT_TRUE (readBack.readFrom (in));
    }
    readBack.convertTimestampTicksToSeconds();
    std::vector<std::pair<int, juce::MidiMessage>> events;
    for (const auto* holder : *readBack.getTrack (0))
        if (! holder->message.isMetaEvent())
            events.emplace_back ((int) std::floor (holder->message.getTimeStamp() * rate), holder->message);

    const auto state = stateWithMappings();
    const auto stateFile = folder.getChildFile ("start.state");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

    auto exportOffline = [&] (int seed)
    {
        auto hosted = hostedvst3::createInstance (rate, blockSize);
        juce::AudioBuffer<float> output (input);
        if (hosted == nullptr)
        {
            ADD_FAILURE() << "the module did not load";
            return output;
        }
        hosted->setNonRealtime (true);
        hosted->setPlayConfigDetails (2, 2, rate, blockSize);
        hosted->prepareToPlay (rate, blockSize);
        const auto hostState = hostStateFor (state);
        hosted->setStateInformation (hostState.getData(), (int) hostState.getSize());

        juce::Random ticks (seed);
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min (blockSize, length - start);
            juce::MidiBuffer midi;
            for (const auto& [sample, message] : events)
                if (sample >= start && sample < start + n)
                    midi.addEvent (message, sample - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
            hosted->processBlock (view, midi);
            // Faster than real time, the message thread (with the plug-in's timer) runs now and
            // then, at other blocks in every export.
            if (ticks.nextInt (6) == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return output;
    };

    const auto first = exportOffline (1);
    const auto second = exportOffline (2);
    EXPECT_EQ (maxDifference (first, second), 0.0f);
    EXPECT_GT (maxDifference (first, input), 0.01f);

    const auto rendered = folder.getChildFile ("rendered.wav");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { BATHYRA_RENDER_PATH, inputFile.getFullPathName(), "-o", rendered.getFullPathName(),
                                                 "--block", juce::String (blockSize), "--state", stateFile.getFullPathName(),
                                                 "--midi", midiPath.getFullPathName() }));
    const auto toolOutput = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << toolOutput;
    const auto fromTool = readWav (rendered);
    ASSERT_EQ (fromTool.getNumSamples(), length);
    EXPECT_EQ (maxDifference (fromTool, first), 0.0f);
    folder.deleteRecursively();
}
