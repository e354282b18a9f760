#pragma once

#include "dsp/Realtime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// One binding of a MIDI controller on one channel to a parameter. Numbers outside
// 0..127 / 1..16, or an ID that names no parameter, make an inert mapping that is
// still kept and saved.
struct MidiMapping
{
    int controllerNumber = -1;
    int channel = -1;
    juce::String parameterID;

    bool operator== (const MidiMapping& other) const noexcept
    {
        return controllerNumber == other.controllerNumber && channel == other.channel
               && parameterID == other.parameterID;
    }

    bool operator!= (const MidiMapping& other) const noexcept { return ! operator== (other); }
};

enum class LearnState : int
{
    idle = 0,
    waitingForController = 1,
    waitingForParameter = 2,
    mapped = 3
};

/*  Binds MIDI controllers to parameters and drives them.

    Threads
    - Audio thread: processMidi() only. Lock-free and allocation-free: it reads the
      lookup table (atomic slots), hands the block's newest value of each moved
      parameter to its caller (the processor applies them to the sound in that very
      block), keeps the newest value of each parameter in a fixed table for the timer
      and hands a captured controller over through controllerCaptured (release/acquire).
    - Message thread: the timer (it never locks), learning, assigning and clearing.
      The timer tells each parameter, and through it the host and the editor, the
      newest value received for it since the last tick; a burst of any length leaves
      every parameter at the last value of its controller.
    - Whatever thread the host picks: the state calls, which read and write the mappings.

    The manager's operations that touch the mappings or the tree take the plug-in state's lock
    (PluginState.h), which is re-entrant; the audio thread never takes it. The live MIDI_MAPPINGS
    child of parameters.state always describes the mappings: every change made on the message
    thread rewrites it, and a restore reads the list from it.
*/
class MidiLearnManager : public juce::Timer
{
public:
    using MidiMapping = ::MidiMapping;
    using LearnState = ::LearnState;

    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int maxParameters = 32;
    static constexpr int timerPeriodMs = 16;

    // `stateLock` guards the mappings and the tree's state (the plug-in state's lock).
    MidiLearnManager (juce::AudioProcessorValueTreeState& parameterTree, const juce::CriticalSection& stateLock);
    ~MidiLearnManager() override;

    // What the control changes of a stretch of a block asked for: for each parameter (by its
    // index in the processor) that a mapped controller moved, the value the parameter takes on
    // when it is told the newest of them, in its own units, exactly as the parameter will hold it.
    struct MovedValues
    {
        std::uint32_t moved = 0; // bit i: parameter i moved
        std::array<float, maxParameters> values {};
    };

    // Audio thread: reads the control changes in place, those at sample positions from
    // `fromSample` up to (not including) `toSample`, and adds what they move to `moved`.
    void processMidi (const juce::MidiBuffer& midiMessages, int fromSample, int toSample, MovedValues& moved) noexcept BATHYRA_REALTIME;
    // The same for the whole buffer, where only the parameters are to follow.
    void processMidi (const juce::MidiBuffer& midiMessages) noexcept BATHYRA_REALTIME;

    // Message thread: tells the parameters their newest learned values and completes a capture.
    void timerCallback() override;

    // Any thread: the parameter was set from elsewhere (host automation, the editor, a preset or a
    // restored state) after its controller last moved it, so the timer must not set it back.
    void discardPendingValue (int parameterIndex) noexcept;

    // True on the timer's thread while it sets learned values on the parameters, so that the
    // parameter's listeners can tell those changes from others.
    static bool isApplyingLearnedValues() noexcept;

    void startLearning();
    void stopLearning();
    void assignLearnedController (const juce::String& parameterID);
    void clearAllMappings();
    void rebuildLookupTable();

    // Replaces the MIDI_MAPPINGS child of parameters.state (message thread only),
    // or of any tree, such as the copy a state save writes out.
    void writeMappingsToState();
    void writeMappingsToState (juce::ValueTree& state) const;

    void readMappingsFromState();

    LearnState getLearnState() const noexcept { return learnState; }
    int getLearnedController() const noexcept { return learnedController; }
    int getLearnedChannel() const noexcept { return learnedChannel; }
    juce::String getLastMappedParameterID() const { return lastMappedParameterID; }
    std::vector<MidiMapping> getMappings() const;

    std::function<void()> onLearnStateChanged;

private:
    // The newest normalised value a controller sent for one parameter, and whether the timer has
    // still to apply it.
    struct PendingValue
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> pending { false };
    };

    void setLearnState (LearnState newState);

    juce::AudioProcessorValueTreeState& parameters;
    const juce::CriticalSection& stateLock;
    std::vector<MidiMapping> mappings;
    std::array<std::array<std::atomic<juce::RangedAudioParameter*>, numControllers>, numChannels> lookupTable {};
    std::array<juce::RangedAudioParameter*, maxParameters> parametersByIndex {};
    std::array<bool, maxParameters> storesNormalisedValue {}; // as a bool parameter does
    std::array<PendingValue, maxParameters> pendingValues;
    std::atomic<bool> controllerCaptured { false };
    int capturedController = -1;
    int capturedChannel = -1;
    std::atomic<int> audioLearnState { static_cast<int> (LearnState::idle) };
    LearnState learnState = LearnState::idle;
    juce::String lastMappedParameterID;
    int learnedController = -1;
    int learnedChannel = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
