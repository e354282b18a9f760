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
