/*
 * Exercises how MIDI controllers are learned, mapped to parameters, applied and stored in the
 * state tree. The fixture owns a StateOwner and talks to its midiLearnManager: processMidi takes
 * in a block of messages, and timerCallback, called by hand, then collects a captured controller
 * or passes waiting values on to the parameters. Learning needs the order startLearning, a control
 * change, a tick, assignLearnedController, which mapController wraps. Mappings live in the tree as
 * a MIDI_MAPPINGS element, and the storage tests edit and inspect that element directly. Small
 * helpers build buffers, record parameter notifications and turn the stored element into
 * comparable lists.
 */
#include "StateOwner.h"
#include "state/MidiLearnManager.h"
#include "state/Parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <vector>

// GoogleTest finds this through argument-dependent lookup, so it has to stand beside MidiMapping
// and not inside the anonymous namespace below. With it, a failed comparison of mapping lists
// prints readable entries instead of raw bytes.
static void PrintTo (const MidiMapping& m, std::ostream* os)
{
    *os << "{cc " << m.controllerNumber << ", ch " << m.channel << ", \"" << m.parameterID.toStdString() << "\"}";
}

namespace
{
// Records every normalised value a parameter is set to, in order.
struct ValueRecorder : juce::AudioProcessorParameter::Listener
{
    // The parameter keeps a plain pointer to its listener, so the destructor has to take it out
    // again and the parameter must outlive the recorder. A recorder that is local to a test meets
    // this, since the fixture owns the parameters.
    explicit ValueRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ValueRecorder() override { parameter.removeListener (this); }

    // newValue is the value handed to setValueNotifyingHost, before the parameter snaps it to its
    // interval. For mix, controller value 64 is recorded as 64/127 = 0.50394, while the parameter
    // itself then holds 50.39.
    void parameterValueChanged (int, float newValue) override { values.push_back (newValue); }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
};

// Channel comes first here and controller second, whereas a MidiMapping is written controller
// first: mapController (1, 20, id) yields the mapping { 20, 1, id }. Channels count from 1 to 16,
// as in JUCE.
struct ControlChange
{
    int channel, controller, value;
};

juce::MidiBuffer controlChanges (std::initializer_list<ControlChange> events)
{
    juce::MidiBuffer buffer;
    int time = 0;

    // Successive events take sample positions 0, 1, 2 and so on, so list order is also playing
    // order.
    for (const auto& e : events)
        buffer.addEvent (juce::MidiMessage::controllerEvent (e.channel, e.controller, e.value), time++);

    return buffer;
}

// GoogleTest builds a new fixture for each test, so mappings, learn state and parameter values
// start from their defaults and nothing carries over between tests.
class MidiLearnTest : public ::testing::Test
{
protected:
    // Dereferences the lookup directly, so the id must be one the parameter layout knows;
    // getParameter gives a null pointer for an unknown one.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }
    float normalised (const char* id) { return parameter (id).getValue(); }

    std::vector<float> allValues()
    {
        std::vector<float> values;
        for (const auto* id : allParameterIds)
            values.push_back (normalised (id));
        return values;
    }

    // One block followed by one tick. While a controller is being learned, the tick collects the
    // capture; otherwise it applies the mapped values. Tests that need to look between the two
    // steps call them separately.
    void send (std::initializer_list<ControlChange> events)
    {
        manager.processMidi (controlChanges (events));
        manager.timerCallback();
    }

    // Learns the controller the way the overlay drives it.
    void mapController (int channel, int controller, const char* id)
    {
        manager.startLearning();
        // The value 0 is swallowed by the capture, so mapping a controller leaves the target
        // parameter where it was.
        manager.processMidi (controlChanges ({ { channel, controller, 0 } }));
        manager.timerCallback();
        // A failed ASSERT returns from this helper alone, not from the test that called it; the
        // test carries on without the mapping and with learning still active.
        ASSERT_EQ (manager.getLearnState(), LearnState::waitingForParameter);
        manager.assignLearnedController (id);
        manager.stopLearning();
    }

    // Puts a MIDI_MAPPINGS element (or none) into the tree as a host restore would.
    void restoreMappings (const juce::String& mappingsXml)
    {
        // copyState first brings the tree up to date with the parameters, so replacing the state
        // below changes the mappings and keeps the current parameter values.
        auto state = processor.parameters.copyState();

        // Removes in a loop because the element may be present more than once, and a leftover
        // would be found by name ahead of the new one.
        for (auto old = state.getChildWithName ("MIDI_MAPPINGS"); old.isValid(); old = state.getChildWithName ("MIDI_MAPPINGS"))
            state.removeChild (old, nullptr);

        if (mappingsXml.isNotEmpty())
            state.appendChild (juce::ValueTree::fromXml (mappingsXml), nullptr);

        // The tree has to be replaced before the manager reads it, as the manager takes its list
        // from the live state.
        processor.parameters.replaceState (state);
        manager.readMappingsFromState();
    }

    // Reads the element without going through the manager, so that stored and held mappings can be
    // compared. A missing attribute becomes -1, and a missing element gives an empty list because
    // an invalid ValueTree has no children to loop over.
    std::vector<MidiMapping> mappingsInState()
    {
        std::vector<MidiMapping> result;
        const auto element = processor.parameters.state.getChildWithName ("MIDI_MAPPINGS");

        for (const auto& map : element)
            result.push_back ({ (int) map.getProperty ("cc", -1), (int) map.getProperty ("ch", -1),
                                map.getProperty ("param").toString() });

        return result;
    }

    // Must stay above the reference below: members are initialised in declaration order, and
    // manager is bound to a part of processor.
    StateOwner processor;
    MidiLearnManager& manager = processor.midiLearnManager;
};

TEST_F (MidiLearnTest, TimerRunsFromConstructionAtSixteenMilliseconds)
{
    EXPECT_TRUE (manager.isTimerRunning());
    EXPECT_EQ (manager.getTimerInterval(), 16);
    EXPECT_EQ (manager.getLearnState(), LearnState::idle);
    EXPECT_EQ (manager.getLearnedController(), -1);
    EXPECT_EQ (manager.getLearnedChannel(), -1);
    EXPECT_TRUE (manager.getMappings().empty());
}

TEST_F (MidiLearnTest, LearningCapturesOnlyTheFirstControllerAndAppliesNone)
{
    // Both controllers are mapped beforehand, so that values which slipped through during learning
    // would show as movement: 20 would take mix from 0.25 to 1, and 21 would take tone from 0.75
    // to 0.
    mapController (3, 20, ParameterIDs::mix);
    mapController (3, 21, ParameterIDs::tone);
    parameter (ParameterIDs::mix).setValueNotifyingHost (0.25f);
    parameter (ParameterIDs::tone).setValueNotifyingHost (0.75f);

    manager.startLearning();
    // Both messages share one block. The first is captured, and the second must be neither
    // captured in its place nor applied.
    manager.processMidi (controlChanges ({ { 3, 20, 127 }, { 3, 21, 0 } }));
    manager.timerCallback();

    EXPECT_EQ (manager.getLearnState(), LearnState::waitingForParameter);
    EXPECT_EQ (manager.getLearnedController(), 20);
    EXPECT_EQ (manager.getLearnedChannel(), 3);
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.25f);
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 0.75f);

    // Once captured, mapped controllers drive their parameters again.
    send ({ { 3, 20, 127 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 1.0f);

    // A learn left waiting (editor closed) swallows exactly one message.
    manager.startLearning();
    send ({ { 3, 21, 0 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 0.75f);
    send ({ { 3, 21, 0 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 0.0f);
}

// The first capture, controller 5 on channel 1, has not met a tick when learning starts again. It
// must not surface at the next tick in place of controller 6 on channel 2.
TEST_F (MidiLearnTest, RestartingLearningDiscardsAnUncollectedCapture)
{
    manager.startLearning();
    manager.processMidi (controlChanges ({ { 1, 5, 10 } }));
    manager.startLearning();
    manager.processMidi (controlChanges ({ { 2, 6, 10 } }));
    manager.timerCallback();

    EXPECT_EQ (manager.getLearnedController(), 6);
    EXPECT_EQ (manager.getLearnedChannel(), 2);
}

TEST_F (MidiLearnTest, ControllerValuesScaleToTheNormalisedRange)
{
    mapController (1, 7, ParameterIDs::mix);
    // Created after mapController, so the recorder sees the notifications of the cases below and
    // none from setting up.
    ValueRecorder recorder (parameter (ParameterIDs::mix));

    const struct
    {
        int value;
        float expected;
    } cases[] = { { 0, 0.0f }, { 64, 64.0f / 127.0f }, { 127, 1.0f }, { 1, 1.0f / 127.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        recorder.values.clear();
        send ({ { 1, 7, c.value } });
        ASSERT_EQ (recorder.values.size(), 1u);
        EXPECT_FLOAT_EQ (recorder.values[0], c.expected);
        // The plain value is snapped to steps of 0.01, so it can be off by up to 0.005: 100 *
        // 1/127 = 0.787 is stored as 0.79. The recorded value above is unsnapped and allows the
        // tighter check.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (ParameterIDs::mix)->load(), 100.0f * c.expected, 0.01f);
    }
}

// processMidi must leave the parameter alone and keep the value back; the change becomes visible
// with the tick that follows.
TEST_F (MidiLearnTest, ValuesWaitForTheTimer)
{
    mapController (1, 7, ParameterIDs::mix);
    parameter (ParameterIDs::mix).setValueNotifyingHost (0.5f);

    manager.processMidi (controlChanges ({ { 1, 7, 127 } }));
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.5f);
    manager.timerCallback();
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 1.0f);
}

TEST_F (MidiLearnTest, SameControllerOnAnotherChannelIsAnotherMapping)
{
    mapController (1, 20, ParameterIDs::mix);
    mapController (2, 20, ParameterIDs::tone);
    ASSERT_EQ (manager.getMappings().size(), 2u);

    const struct
    {
        int channel;
        const char* moved; // nullptr: nothing moves
    } cases[] = { { 1, ParameterIDs::mix }, { 2, ParameterIDs::tone }, { 3, nullptr }, { 16, nullptr } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channel);
        // Both parameters return to the middle before each case, since the previous case left one
        // of them at 1. Value 127 then makes a moved parameter read 1 and an unmoved one 0.5.
        parameter (ParameterIDs::mix).setValueNotifyingHost (0.5f);
        parameter (ParameterIDs::tone).setValueNotifyingHost (0.5f);

        send ({ { c.channel, 20, 127 } });

        for (const auto* id : { ParameterIDs::mix, ParameterIDs::tone })
            EXPECT_FLOAT_EQ (normalised (id), (c.moved != nullptr && juce::String (id) == c.moved) ? 1.0f : 0.5f) << id;
    }
}

TEST_F (MidiLearnTest, EachControllerDrivesOneParameterAndEachParameterOneController)
{
    // The wet mapping is a bystander: it must keep its place and content while the entries after
    // it are replaced.
    mapController (1, 5, ParameterIDs::wet);
    mapController (1, 20, ParameterIDs::mix);
    // Learning controller 20 again takes it away from mix, so the list holds two entries and not
    // three.
    mapController (1, 20, ParameterIDs::tone);

    EXPECT_EQ (manager.getMappings(), (std::vector<MidiMapping> { { 5, 1, ParameterIDs::wet }, { 20, 1, ParameterIDs::tone } }));

    parameter (ParameterIDs::mix).setValueNotifyingHost (0.5f);
    send ({ { 1, 20, 127 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.5f);
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 1.0f);

    // This is the opposite clash: tone already has controller 20, so taking 21 drops the older
    // entry, and controller 20 then moves nothing.
    mapController (1, 21, ParameterIDs::tone);

    EXPECT_EQ (manager.getMappings(), (std::vector<MidiMapping> { { 5, 1, ParameterIDs::wet }, { 21, 1, ParameterIDs::tone } }));
    EXPECT_EQ (mappingsInState(), manager.getMappings());
    EXPECT_EQ (manager.getLastMappedParameterID(), ParameterIDs::tone);

    send ({ { 1, 20, 0 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 1.0f);
    send ({ { 1, 21, 0 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::tone), 0.0f);
}

// Runs 16 messages in each of 4 learn states and expects that none moves a parameter, is captured
// or alters the learn state. The status bytes of the channel messages end in 0, which is channel
// 1, the channel of the mapping under test.
TEST_F (MidiLearnTest, OnlyWellFormedControlChangesCount)
{
    struct RawMessage
    {
        const char* name;
        std::vector<juce::uint8> bytes;
    };

    // Every message carries 20 where a controller number would be, so a parser
    // that looks past the status byte would move the mapped parameter.
    const std::vector<RawMessage> messages {
        { "note on", { 0x90, 20, 100 } },
        { "note off", { 0x80, 20, 64 } },
        { "poly aftertouch", { 0xa0, 20, 90 } },
        { "program change", { 0xc0, 20 } },
        { "channel pressure", { 0xd0, 20 } },
        { "pitch bend", { 0xe0, 20, 100 } },
        { "sysex", { 0xf0, 0x7d, 20, 100, 0xf7 } },
        { "quarter frame", { 0xf1, 20 } },
        { "song position", { 0xf2, 20, 100 } },
        { "song select", { 0xf3, 20 } },
        { "clock", { 0xf8 } },
        { "start", { 0xfa } },
        { "reset", { 0xff } },
        { "truncated control change", { 0xb0, 20 } },
        { "value byte with top bit", { 0xb0, 20, 0xe4 } },
        { "controller byte with top bit", { 0xb0, 0x94, 100 } },
    };

    // Each entry puts the manager into one learn state from wherever the previous round left it.
    // The last two learn controller 99 on channel 9, which is far from the mapped controller 20 on
    // channel 1, so a wrong capture would show up as a different learned controller.
    const std::vector<std::pair<const char*, std::function<void()>>> states {
        { "idle", [this] { manager.stopLearning(); } },
        { "waitingForController", [this] { manager.startLearning(); } },
        { "waitingForParameter",
          [this] {
              manager.startLearning();
              send ({ { 9, 99, 0 } });
          } },
        { "mapped",
          [this] {
              manager.startLearning();
              send ({ { 9, 99, 0 } });
              manager.assignLearnedController (ParameterIDs::wet);
          } },
    };

    mapController (1, 20, ParameterIDs::mix);

    for (const auto& [stateName, enterState] : states)
    {
        for (const auto& message : messages)
        {
            SCOPED_TRACE (juce::String (stateName) + ": " + message.name);
            // The state is entered afresh for each message, so a wrong capture in one round cannot
            // hide or cause a failure in the next.
            enterState();
            parameter (ParameterIDs::mix).setValueNotifyingHost (0.5f);
            const auto stateBefore = manager.getLearnState();
            const auto controllerBefore = manager.getLearnedController();

            // Something follows the message so that a read past its end finds bytes.
            juce::MidiBuffer buffer;
            // The raw bytes go in directly, since the cases include malformed messages. Stripping
            // the top bit would turn 0x94 into 20, the mapped controller, and 0xe4 into 100, a
            // plausible value; a parser that masks instead of rejecting would thus move mix.
            buffer.addEvent (message.bytes.data(), (int) message.bytes.size(), 0);
            buffer.addEvent (juce::MidiMessage::midiClock(), 64);
            // Taken after both events are in, so the later comparison shows that processing
            // neither added nor removed bytes.
            const auto sizeBefore = buffer.data.size();

            manager.processMidi (buffer);
            manager.timerCallback();

            EXPECT_EQ (buffer.data.size(), sizeBefore);
            EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.5f);
            EXPECT_EQ (manager.getLearnState(), stateBefore);
            EXPECT_EQ (manager.getLearnedController(), controllerBefore);
        }
    }
}

// The parameter is the number of blocks that the sweep is cut into before a tick.
class MidiLearnBurstTest : public MidiLearnTest, public ::testing::WithParamInterface<int>
{
};

// A sweep of 2000 controller messages for two parameters, in one block or spread over several
// between two timer ticks: each parameter ends at the last value sent for it, told once per tick,
// and the values the block hands to the sound are the newest ones, exactly as the parameters
// then hold them.
TEST_P (MidiLearnBurstTest, TheNewestValueOfEachParameterWins)
{
    const int blocks = GetParam();
    const int total = 2000;
    mapController (1, 1, ParameterIDs::mix);
    mapController (2, 9, ParameterIDs::slope);
    ValueRecorder mixRecorder (parameter (ParameterIDs::mix)), slopeRecorder (parameter (ParameterIDs::slope));

    // The same object goes through every block, so at the end it holds the newest value of each
    // parameter and one bit for each that moved.
    MidiLearnManager::MovedValues moved;
    int lastMix = -1, lastSlope = -1;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer buffer;
        // Both bounds use the same integer division, so the pieces join without gap or overlap.
        // For 7 blocks the first runs from 0 to 284 and the second starts at 285.
        for (int i = b * total / blocks; i < (b + 1) * total / blocks; ++i)
        {
            // Multiples of 3 go to slope and the rest to mix. The last mix message is i = 1999
            // with 13993 % 128 = 41, the last slope message i = 1998 with 9990 % 128 = 6, whatever
            // the number of blocks.
            const bool forMix = i % 3 != 0;
            const int value = forMix ? (i * 7) % 128 : (i * 5) % 128;
            buffer.addEvent (juce::MidiMessage::controllerEvent (forMix ? 1 : 2, forMix ? 1 : 9, value), i);
            (forMix ? lastMix : lastSlope) = value;
        }
        manager.processMidi (buffer, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), moved);
    }

    const int mixIndex = parameter (ParameterIDs::mix).getParameterIndex();
    const int slopeIndex = parameter (ParameterIDs::slope).getParameterIndex();
    // Bit n of moved stands for the parameter with index n, and equality also rules out bits of
    // other parameters.
    EXPECT_EQ (moved.moved, (1u << mixIndex) | (1u << slopeIndex));

    manager.timerCallback();
    // A single recorded entry shows that the 1333 mix messages led to one notification, carrying
    // 41/127.
    EXPECT_EQ (mixRecorder.values, std::vector<float> { (float) lastMix / 127.0f });
    EXPECT_EQ (slopeRecorder.values, std::vector<float> { (float) lastSlope / 127.0f });
    EXPECT_NEAR (normalised (ParameterIDs::mix), (float) lastMix / 127.0f, 1e-4f);
    // values holds plain units, not 0 to 1, and must match bit for bit. It therefore needs the
    // same snapping as the parameter: 41/127 becomes 32.28 for mix, and 6/127 becomes choice 0 for
    // slope.
    EXPECT_EQ (moved.values[(size_t) mixIndex], processor.parameters.getRawParameterValue (ParameterIDs::mix)->load());
    EXPECT_EQ (moved.values[(size_t) slopeIndex], processor.parameters.getRawParameterValue (ParameterIDs::slope)->load());

    // Nothing is left over for a later tick.
    manager.timerCallback();
    EXPECT_EQ (mixRecorder.values.size(), 1u);

    // A change from elsewhere after the last controller value wins over it.
    send ({ { 1, 1, 127 } });
    manager.processMidi (controlChanges ({ { 1, 1, 0 } }));
    parameter (ParameterIDs::mix).setValueNotifyingHost (0.25f);
    // The controller value 0 is still waiting when 0.25 arrives from elsewhere. Discarding comes
    // before the tick, because a waiting 0 that reached the tick would take mix to 0.
    manager.discardPendingValue (mixIndex);
    manager.timerCallback();
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.25f);
}

INSTANTIATE_TEST_SUITE_P (BlocksBetweenTicks, MidiLearnBurstTest, ::testing::Values (1, 2, 7));

// Only the control changes of the asked stretch of the block count, so that a block worked
// through in pieces gives each piece its own.
TEST_F (MidiLearnTest, ProcessingAStretchOfTheBlockTakesOnlyItsControlChanges)
{
    mapController (1, 1, ParameterIDs::mix);
    const int mixIndex = parameter (ParameterIDs::mix).getParameterIndex();
    juce::MidiBuffer buffer;
    for (const auto& [at, value] : { std::pair { 0, 10 }, std::pair { 99, 20 }, std::pair { 100, 30 }, std::pair { 250, 40 } })
        buffer.addEvent (juce::MidiMessage::controllerEvent (1, 1, value), at);

    // The stretch includes its start and excludes its end. From 0 to 100 the event at 99 counts
    // and the one at 100 does not, giving 20; from 101 to 250 both neighbouring events fall
    // outside.
    const struct
    {
        int from, to;
        int expected; // -1: nothing moved
    } cases[] = { { 0, 100, 20 }, { 100, 200, 30 }, { 200, 300, 40 }, { 101, 250, -1 }, { 0, 1, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to));
        // A new object for each case, so that the bits of an earlier stretch cannot make an empty
        // one look moved.
        MidiLearnManager::MovedValues moved;
        manager.processMidi (buffer, c.from, c.to, moved);
        if (c.expected < 0)
            EXPECT_EQ (moved.moved, 0u);
        else
            EXPECT_FLOAT_EQ (moved.values[(size_t) mixIndex], parameter (ParameterIDs::mix).convertFrom0to1 ((float) c.expected / 127.0f));
    }
}

TEST_F (MidiLearnTest, InertMappingsAreKeptButMoveNothing)
{
    // Entries fail to act for different reasons: a channel outside 1 to 16, a controller outside 0
    // to 127, or an id that matches no parameter. Ids are compared with case, so "MIX" is not mix.
    const std::vector<MidiMapping> inert { { 20, 0, ParameterIDs::mix },
                                           { 200, 1, ParameterIDs::mix },
                                           { 20, 17, ParameterIDs::tone },
                                           { -3, 1, ParameterIDs::tone },
                                           { 20, 1, "noSuchParameter" },
                                           { 21, 1, "MIX" } };

    juce::String xml ("<MIDI_MAPPINGS>");
    for (const auto& m : inert)
        xml << "<MAP cc=\"" << m.controllerNumber << "\" ch=\"" << m.channel << "\" param=\"" << m.parameterID << "\"/>";
    xml << "</MIDI_MAPPINGS>";
    restoreMappings (xml);

    EXPECT_EQ (manager.getMappings(), inert);
    // Writing must not tidy up the list: what was read goes back unchanged and in the same order.
    manager.writeMappingsToState();
    EXPECT_EQ (mappingsInState(), inert);

    // Every controller on every channel, in blocks the queue can hold.
    const auto before = allValues();
    for (int channel = 1; channel <= 16; ++channel)
    {
        juce::MidiBuffer buffer;
        for (int controller = 0; controller < 128; ++controller)
            buffer.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 127), controller);
        manager.processMidi (buffer);
        manager.timerCallback();
    }
    EXPECT_EQ (allValues(), before);
}

// Pins the stored format, which saved states depend on: tag and attribute names, their number, the
// order of the entries and the place of the element in the tree.
TEST_F (MidiLearnTest, MappingsAreStoredAsTheLastChildOfTheState)
{
    mapController (1, 74, ParameterIDs::wavesDepth);
    mapController (16, 0, ParameterIDs::on);

    // Something appended later must not push the mappings out of last place.
    processor.parameters.state.appendChild (juce::ValueTree ("LATER"), nullptr);
    // LATER now follows the element, so writing has to move the mappings behind it and not merely
    // update them in place.
    manager.writeMappingsToState();

    const auto xml = processor.parameters.state.createXml();
    ASSERT_NE (xml, nullptr);
    const auto* last = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (last->getTagName(), "MIDI_MAPPINGS");
    EXPECT_EQ (last->getNumAttributes(), 0);
    ASSERT_EQ (last->getNumChildElements(), 2);

    const struct
    {
        const char* cc;
        const char* ch;
        const char* param;
    } expected[] = { { "74", "1", "wavesDepth" }, { "0", "16", "on" } };

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto* map = last->getChildElement (i);
        EXPECT_EQ (map->getTagName(), "MAP");
        EXPECT_EQ (map->getNumAttributes(), 3);
        EXPECT_EQ (map->getStringAttribute ("cc"), expected[i].cc);
        EXPECT_EQ (map->getStringAttribute ("ch"), expected[i].ch);
        EXPECT_EQ (map->getStringAttribute ("param"), expected[i].param);
        EXPECT_EQ (map->getNumChildElements(), 0);
    }

    // Clearing leaves an empty element in last place instead of removing it.
    manager.clearAllMappings();

    const auto& state = processor.parameters.state;
    const auto element = state.getChild (state.getNumChildren() - 1);
    EXPECT_TRUE (element.hasType ("MIDI_MAPPINGS"));
    EXPECT_EQ (element.getNumChildren(), 0);
    EXPECT_EQ (element.getNumProperties(), 0);
    EXPECT_TRUE (manager.getMappings().empty());

    // A mapping that still worked would take wavesDepth to 0, away from its default in the middle
    // of the range.
    send ({ { 1, 74, 0 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::wavesDepth), parameter (ParameterIDs::wavesDepth).getDefaultValue());
}

TEST_F (MidiLearnTest, WritingLeavesExactlyOneMappingsElement)
{
    // A restored document may carry the element twice; the first one is what is read.
    restoreMappings ("<MIDI_MAPPINGS><MAP cc=\"1\" ch=\"1\" param=\"mix\"/></MIDI_MAPPINGS>");
    processor.parameters.state.appendChild (
        juce::ValueTree::fromXml ("<MIDI_MAPPINGS><MAP cc=\"2\" ch=\"2\" param=\"tone\"/></MIDI_MAPPINGS>"), nullptr);
    manager.readMappingsFromState();
    const std::vector<MidiMapping> first { { 1, 1, ParameterIDs::mix } };
    ASSERT_EQ (manager.getMappings(), first);

    manager.writeMappingsToState();

    int elements = 0;
    for (const auto& child : processor.parameters.state)
        elements += child.hasType ("MIDI_MAPPINGS") ? 1 : 0;
    EXPECT_EQ (elements, 1);

    // Reading again shows which element survived: the one with the manager's list, not the
    // duplicate with controller 2.
    manager.readMappingsFromState();
    EXPECT_EQ (manager.getMappings(), first);
}

TEST_F (MidiLearnTest, WritingIntoACopyLeavesTheLiveTreeAlone)
{
    mapController (2, 30, ParameterIDs::damp);
    auto copy = processor.parameters.copyState();
    // The copy gets no mappings element and a different last child, so the element found
    // afterwards must come from the call, placed behind LATER.
    copy.removeChild (copy.getChildWithName ("MIDI_MAPPINGS"), nullptr);
    copy.appendChild (juce::ValueTree ("LATER"), nullptr);
    // A deep copy is needed here, as a plain ValueTree copy would refer to the same node and
    // compare equal whatever happened to it.
    const auto liveBefore = processor.parameters.state.createCopy();

    manager.writeMappingsToState (copy);

    EXPECT_TRUE (processor.parameters.state.isEquivalentTo (liveBefore));
    const auto last = copy.getChild (copy.getNumChildren() - 1);
    ASSERT_TRUE (last.hasType ("MIDI_MAPPINGS"));
    ASSERT_EQ (last.getNumChildren(), 1);
    EXPECT_EQ ((int) last.getChild (0).getProperty ("cc"), 30);
    EXPECT_EQ ((int) last.getChild (0).getProperty ("ch"), 2);
    EXPECT_EQ (last.getChild (0).getProperty ("param").toString(), ParameterIDs::damp);
}

// A missing attribute reads as -1, but one that is present without a number reads as 0, because
// the text is converted to an integer. The tag of the inner element does not matter, as the OTHER
// case shows.
TEST_F (MidiLearnTest, ReadingTakesStoredMappingsAsTheyAre)
{
    const struct
    {
        const char* map;
        MidiMapping expected;
    } cases[] = {
        { "<MAP cc=\"74\" ch=\"1\" param=\"wavesDepth\"/>", { 74, 1, "wavesDepth" } },
        { "<MAP/>", { -1, -1, "" } },
        { "<MAP ch=\"5\" param=\"tone\"/>", { -1, 5, "tone" } },
        { "<MAP cc=\"9\" param=\"tone\"/>", { 9, -1, "tone" } },
        { "<MAP cc=\"9\" ch=\"3\"/>", { 9, 3, "" } },
        { "<MAP cc=\"abc\" ch=\"x1\" param=\"mix\"/>", { 0, 0, "mix" } },
        { "<OTHER cc=\"4\" ch=\"2\" param=\"damp\"/>", { 4, 2, "damp" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.map);
        // The entry is inserted twice to show that reading keeps duplicates, although assigning a
        // learned controller would replace the older entry.
        restoreMappings (juce::String ("<MIDI_MAPPINGS>") + c.map + c.map + "</MIDI_MAPPINGS>");
        EXPECT_EQ (manager.getMappings(), (std::vector<MidiMapping> { c.expected, c.expected }));
    }
}

TEST_F (MidiLearnTest, RestoredMappingsReplaceTheOldOnesAndDriveParameters)
{
    mapController (1, 20, ParameterIDs::mix);
    manager.startLearning();
    int callbacks = 0;
    // Set after startLearning, so its transition is not counted and the expected number stays 0.
    manager.onLearnStateChanged = [&] { ++callbacks; };

    restoreMappings ("<MIDI_MAPPINGS><MAP cc=\"74\" ch=\"1\" param=\"wavesDepth\"/></MIDI_MAPPINGS>");

    EXPECT_EQ (manager.getMappings(), (std::vector<MidiMapping> { { 74, 1, ParameterIDs::wavesDepth } }));
    EXPECT_EQ (manager.getLearnState(), LearnState::waitingForController);
    EXPECT_EQ (callbacks, 0);
    manager.stopLearning();
    // The handler refers to a local variable of this test, while the manager lives on in the
    // fixture until the body has returned.
    manager.onLearnStateChanged = nullptr;

    parameter (ParameterIDs::mix).setValueNotifyingHost (0.5f);
    send ({ { 1, 20, 127 }, { 1, 74, 127 } });
    EXPECT_FLOAT_EQ (normalised (ParameterIDs::mix), 0.5f);
    EXPECT_NEAR (processor.parameters.getRawParameterValue (ParameterIDs::wavesDepth)->load(), 100.0f, 1.0e-4f);

    // A state without the element empties the list instead of keeping the old mappings, so the
    // value 0 sent below has no effect.
    restoreMappings ({});
    EXPECT_TRUE (manager.getMappings().empty());
    send ({ { 1, 74, 0 } });
    EXPECT_NEAR (processor.parameters.getRawParameterValue (ParameterIDs::wavesDepth)->load(), 100.0f, 1.0e-4f);
}

TEST_F (MidiLearnTest, AssignWithoutControllerOrIdChangesNothing)
{
    int callbacks = 0;
    manager.onLearnStateChanged = [&] { ++callbacks; };

    // No controller has been learned at this point, so the call must not change state, notify, or
    // create an element in the tree.
    manager.assignLearnedController (ParameterIDs::mix);
    EXPECT_EQ (callbacks, 0);
    EXPECT_EQ (manager.getLearnState(), LearnState::idle);
    EXPECT_FALSE (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS").isValid());

    manager.startLearning();
    manager.timerCallback();
    manager.assignLearnedController (ParameterIDs::mix);
    // The one callback belongs to startLearning; neither the idle tick nor the refused assignment
    // adds another.
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (manager.getLearnState(), LearnState::waitingForController);

    send ({ { 4, 44, 0 } });
    ASSERT_EQ (manager.getLearnState(), LearnState::waitingForParameter);
    const auto callbacksAfterCapture = callbacks;
    manager.assignLearnedController ({});
    EXPECT_EQ (callbacks, callbacksAfterCapture);
    EXPECT_EQ (manager.getLearnState(), LearnState::waitingForParameter);

    EXPECT_TRUE (manager.getMappings().empty());
    EXPECT_TRUE (manager.getLastMappedParameterID().isEmpty());
    EXPECT_FALSE (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS").isValid());
}

// The handler reads the state from the manager, so a callback made before the state changed would
// record the old value. The second tick, clearing and reading are transitions for nobody and must
// add no entry.
TEST_F (MidiLearnTest, CallbackRunsOncePerTransitionAfterTheStateChanged)
{
    std::vector<LearnState> seen;
    manager.onLearnStateChanged = [&] { seen.push_back (manager.getLearnState()); };

    manager.startLearning();
    manager.timerCallback();
    manager.processMidi (controlChanges ({ { 2, 33, 5 } }));
    manager.timerCallback();
    manager.timerCallback();
    manager.assignLearnedController (ParameterIDs::resonance);
    manager.clearAllMappings();
    manager.readMappingsFromState();
    manager.stopLearning();

    EXPECT_EQ (seen, (std::vector<LearnState> { LearnState::waitingForController, LearnState::waitingForParameter,
                                                LearnState::mapped, LearnState::idle }));
    // The last mapped id outlives both clearing the mappings and stopping.
    EXPECT_EQ (manager.getLastMappedParameterID(), ParameterIDs::resonance);

    // The learned controller survives a stop and is forgotten by a new start.
    EXPECT_EQ (manager.getLearnedController(), 33);
    EXPECT_EQ (manager.getLearnedChannel(), 2);
    manager.startLearning();
    EXPECT_EQ (manager.getLearnedController(), -1);
    EXPECT_EQ (manager.getLearnedChannel(), -1);
    EXPECT_EQ (seen.size(), 5u);
    EXPECT_EQ (seen.back(), LearnState::waitingForController);

    // Stopping must work without a handler too.
    manager.onLearnStateChanged = nullptr;
    manager.stopLearning();
    EXPECT_EQ (manager.getLearnState(), LearnState::idle);
}
} // namespace
