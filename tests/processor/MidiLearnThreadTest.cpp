#include "state/MidiLearnManager.h"
#include "state/Parameters.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <ostream>
#include <vector>

static void PrintTo (const MidiMapping& m, std::ostream* os)
{
    *os << "{cc " << m.controllerNumber << ", ch " << m.channel << ", \"" << m.parameterID.toStdString() << "\"}";
}

namespace
{
constexpr int learnedChannels = 2;
constexpr int learnedControllers = 8;

// The plug-in processor itself: its state calls take the manager's state lock for their whole
// body and change the live tree only through the framework.
using StatefulOwner = CNBathyraAudioProcessor;

std::vector<MidiMapping> readMappings (const juce::ValueTree& element)
{
    std::vector<MidiMapping> result;
    for (const auto& map : element)
        result.push_back ({ (int) map.getProperty ("cc", -1), (int) map.getProperty ("ch", -1),
                            map.getProperty ("param").toString() });
    return result;
}

// What learning can have produced: controllers and channels the test plays, real
// parameters, and no controller or parameter used twice.
bool isConsistent (const std::vector<MidiMapping>& mappings)
{
    std::set<std::pair<int, int>> slots;
    std::set<juce::String> ids;

    for (const auto& m : mappings)
    {
        if (m.controllerNumber < 0 || m.controllerNumber >= learnedControllers || m.channel < 1
            || m.channel > learnedChannels
            || std::none_of (allParameterIds.begin(), allParameterIds.end(),
                             [&] (const char* id) { return m.parameterID == id; }))
            return false;

        if (! slots.insert ({ m.channel, m.controllerNumber }).second || ! ids.insert (m.parameterID).second)
            return false;
    }

    return true;
}
} // namespace

// The host saves and restores on its own thread while the message thread learns and
// clears, and the audio thread plays controllers. Built under ThreadSanitizer too.
TEST (MidiLearnThreads, StateCallsLearningAndAudioRunTogether)
{
    StatefulOwner processor;
    auto& manager = processor.midiLearnManager;
    std::atomic<bool> messageThreadDone { false }; // also ends the audio thread
    std::atomic<int> badDocuments { 0 };

    std::thread audioThread ([&] {
        std::vector<juce::MidiBuffer> blocks (learnedChannels * learnedControllers);
        for (int i = 0; i < (int) blocks.size(); ++i)
            for (int value = 0; value < 128; value += 9)
                blocks[(size_t) i].addEvent (
                    juce::MidiMessage::controllerEvent (1 + i % learnedChannels, i / learnedChannels, value), value);

        for (size_t n = 0; ! messageThreadDone.load(); ++n)
        {
            manager.processMidi (blocks[n % blocks.size()]);
            std::this_thread::yield();
        }
    });

    std::thread hostThread ([&] {
        std::vector<juce::MemoryBlock> saved;
        std::mt19937 random (7);

        // Saves and restores for as long as the message thread works, at least 200 times.
        for (int i = 0; i < 100000 && (i < 200 || ! messageThreadDone.load()); ++i)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);

            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            const auto* last = xml != nullptr ? xml->getChildElement (xml->getNumChildElements() - 1) : nullptr;

            if (last == nullptr || ! last->hasTagName ("MIDI_MAPPINGS")
                || ! isConsistent (readMappings (juce::ValueTree::fromXml (*last))))
                ++badDocuments;

            saved.push_back (block);
            const auto& toRestore = saved[std::uniform_int_distribution<size_t> (0, saved.size() - 1) (random)];
            processor.setStateInformation (toRestore.getData(), (int) toRestore.getSize());
        }
    });

    // This thread is the message thread.
    std::mt19937 random (11);
    for (int i = 0; i < 300; ++i)
    {
        manager.startLearning();

        for (int tick = 0; tick < 10000 && manager.getLearnState() == LearnState::waitingForController; ++tick)
        {
            manager.timerCallback();
            std::this_thread::yield();
        }

        const auto id = allParameterIds[std::uniform_int_distribution<size_t> (0, allParameterIds.size() - 1) (random)];
        manager.assignLearnedController (id);

        if (i % 11 == 10)
            manager.clearAllMappings();

        if (i % 5 == 0)
        {
            // As the preset manager stores its index.
            const juce::ScopedLock sl (processor.pluginState.getLock());
            processor.parameters.state.setProperty ("presetIndex", i, nullptr);
        }

        if (i % 3 == 0)
            processor.parameters.copyState(); // as a preset file save does

        if (! isConsistent (manager.getMappings()))
            ++badDocuments;

        manager.stopLearning();

        // Mapped controllers move parameters, so the tree's own timer has values to
        // write into the state while the host thread works on it.
        for (int tick = 0; tick < 4; ++tick)
        {
            manager.timerCallback();
            std::this_thread::yield();
        }

#if JUCE_MODAL_LOOPS_PERMITTED
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
#endif
    }

    messageThreadDone = true;
    hostThread.join();
    audioThread.join();
    manager.timerCallback();

    EXPECT_EQ (badDocuments.load(), 0);

    EXPECT_EQ (readMappings (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS")), manager.getMappings());

    // One more learn, so that the check below always has a mapping to follow.
    manager.startLearning();
    manager.processMidi ([] {
        juce::MidiBuffer b;
        b.addEvent (juce::MidiMessage::controllerEvent (learnedChannels, learnedControllers - 1, 0), 0);
        return b;
    }());
    manager.timerCallback();
    manager.assignLearnedController (ParameterIDs::wet);
    manager.stopLearning();

    const auto mappings = manager.getMappings();
    EXPECT_EQ (readMappings (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS")), mappings);
    EXPECT_TRUE (isConsistent (mappings));
    ASSERT_FALSE (mappings.empty());

    // The lookup table agrees with the list: only mapped parameters follow controllers.
    for (const auto* id : allParameterIds)
        processor.parameters.getParameter (id)->setValueNotifyingHost (0.0f);

    juce::MidiBuffer everyController;
    for (int channel = 1; channel <= learnedChannels; ++channel)
        for (int controller = 0; controller < learnedControllers; ++controller)
            everyController.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 127), controller);

    manager.processMidi (everyController);
    manager.timerCallback();

    for (const auto* id : allParameterIds)
    {
        const bool mapped = std::any_of (mappings.begin(), mappings.end(),
                                         [id] (const MidiMapping& m) { return m.parameterID == id; });
        EXPECT_FLOAT_EQ (processor.parameters.getParameter (id)->getValue(), mapped ? 1.0f : 0.0f) << id;
    }
}
