#pragma once

#include "dsp/Realtime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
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
      lookup table (atomic slots), pushes onto a single-producer/single-consumer queue
      and hands a captured controller over through controllerCaptured (release/acquire).
    - Message thread: the timer (the queue's only consumer; it never locks), learning,
      assigning and clearing.
    - Whatever thread the host picks: the processor's state calls.

    The state lock
    getStateLock() guards `mappings` and the live parameters.state tree. Hold it:
    - around the whole body of getStateInformation / setStateInformation;
    - around any message-thread code that reads or writes parameters.state itself
      (the preset index, replaceState). copyState alone needs no lock on the message
      thread: the host thread changes the live tree only inside the framework's lock.
    The manager's own operations that touch `mappings` or the tree take it themselves
    (it is re-entrant). The audio thread never takes it.

    Lock order: this lock, then the parameter tree's private lock (inside copyState and
    replaceState). The tree's own timer holds only its private lock while it writes
    parameter values into parameters.state, and value-tree listeners are called from
    inside that write, so a ValueTree::Listener on parameters.state must never take
    this lock: the order would invert and a state call could deadlock against it.

    Why a state save writes the mappings into its copy and not into the live tree:
    the tree's timer writes values into parameters.state on the message thread, and
    each write walks the root's listener list. A child removed or appended on the root
    from another thread walks the same list at once, and juce::ListenerList is not
    safe for that. Off the message thread the processor therefore changes the live
    tree only through copyState / replaceState:

        const juce::ScopedLock sl (midiLearnManager.getStateLock());
        auto state = parameters.copyState();
        midiLearnManager.writeMappingsToState (state);
        ... copyXmlToBinary (*state.createXml(), destData);

        const juce::ScopedLock sl (midiLearnManager.getStateLock());
        ... if the document is good: parameters.replaceState (...); pushParameters();
        midiLearnManager.readMappingsFromState();

    The live MIDI_MAPPINGS child still always describes `mappings`: every change made
    on the message thread rewrites it, and a restore reads the list from it.
*/
class MidiLearnManager : public juce::Timer
{
public:
    using MidiMapping = ::MidiMapping;
    using LearnState = ::LearnState;

    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int queueSize = 512;
    static constexpr int timerPeriodMs = 16;

    explicit MidiLearnManager (juce::AudioProcessorValueTreeState& parameterTree);
    ~MidiLearnManager() override;

    // Audio thread: reads the block's control changes in place.
    void processMidi (const juce::MidiBuffer& midiMessages) noexcept BATHYRA_REALTIME;

    // Message thread: applies queued values and completes a capture.
    void timerCallback() override;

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

    const juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    std::function<void()> onLearnStateChanged;

private:
    struct QueuedValue
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float value = 0.0f;
    };

    void setLearnState (LearnState newState);

    juce::AudioProcessorValueTreeState& parameters;
    std::vector<MidiMapping> mappings;
    std::array<std::array<std::atomic<juce::RangedAudioParameter*>, numControllers>, numChannels> lookupTable {};
    juce::AbstractFifo valueQueue { queueSize };
    std::array<QueuedValue, queueSize> queuedValues {};
    std::atomic<bool> controllerCaptured { false };
    int capturedController = -1;
    int capturedChannel = -1;
    std::atomic<int> audioLearnState { static_cast<int> (LearnState::idle) };
    LearnState learnState = LearnState::idle;
    juce::String lastMappedParameterID;
    int learnedController = -1;
    int learnedChannel = -1;

    juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
