/*
 * Turns MIDI control changes into parameter values in two steps: the audio thread finds the
 * parameter in a table of atomic pointers and reports its new value at once, and a timer later
 * tells the parameter itself. Learning passes from the message thread to the audio thread, which
 * captures one controller, then back through the timer to the assignment of a parameter. The list
 * of mappings is the master copy: the lookup table and the saved tree are derived from it, so a
 * change to the list has to be followed by a rebuild.
 */
#include "state/MidiLearnManager.h"
#include "state/StateNames.h"

#include <algorithm>
#include <limits>

namespace
{
const juce::Identifier mappingsType { StateNames::mappings };
const juce::Identifier mapType { StateNames::mapping };
const juce::Identifier ccProperty { StateNames::mappingController };
const juce::Identifier channelProperty { StateNames::mappingChannel };
const juce::Identifier paramProperty { StateNames::mappingParameter };

// Channels count from 1 and controllers from 0. Passing this test is what makes [channel -
// 1][controllerNumber] a valid index into the lookup table.
bool isWorkingSlot (int channel, int controllerNumber) noexcept
{
    return channel >= 1 && channel <= MidiLearnManager::numChannels && controllerNumber >= 0
           && controllerNumber < MidiLearnManager::numControllers;
}

// One flag per thread: host automation arriving on another thread while the timer is applying
// values still reads false there, and so counts as a change from elsewhere.
thread_local bool applyingLearnedValues = false;
} // namespace

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState& parameterTree, const juce::CriticalSection& lock)
    : parameters (parameterTree), stateLock (lock)
{
    for (auto& channelSlots : lookupTable)
        for (auto& slot : channelSlots)
            slot.store (nullptr, std::memory_order_relaxed);

    const auto& all = parameters.processor.getParameters();
    // Parameters past the first 32 get no entry and cannot be driven, which keeps each index
    // within the 32 bits of MovedValues::moved.
    for (int i = 0; i < juce::jmin ((int) all.size(), maxParameters); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        parametersByIndex[(size_t) i] = ranged;
        storesNormalisedValue[(size_t) i] = dynamic_cast<juce::AudioParameterBool*> (all[i]) != nullptr;
    }

    // Started last, once the tables that the callback reads are filled.
    startTimer (timerPeriodMs);
}

bool MidiLearnManager::isApplyingLearnedValues() noexcept { return applyingLearnedValues; }

void MidiLearnManager::discardPendingValue (int parameterIndex) noexcept
{
    // Dropping the flag is enough: the timer reads a stored value only after it has found the flag
    // set.
    if (parameterIndex >= 0 && parameterIndex < maxParameters)
        pendingValues[(size_t) parameterIndex].pending.store (false, std::memory_order_release);
}

MidiLearnManager::~MidiLearnManager()
{
    // Stopped here because the base class is destroyed after the members that the callback uses.
    stopTimer();
}

void MidiLearnManager::processMidi (const juce::MidiBuffer& midiMessages) noexcept
{
    MovedValues ignored;
    processMidi (midiMessages, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), ignored);
}

void MidiLearnManager::processMidi (const juce::MidiBuffer& midiMessages, int fromSample, int toSample, MovedValues& moved) noexcept
{
    // Read once, so the whole call follows one state even if the message thread changes it
    // meanwhile.
    const auto stateThisBlock = static_cast<LearnState> (audioLearnState.load (std::memory_order_acquire));

    for (auto it = midiMessages.findNextSamplePosition (fromSample); it != midiMessages.cend(); ++it)
    {
        const auto metadata = *it;
        // Events are sorted by position, so the first one at or past the end finishes the stretch.
        // With stretches 0..64 and 64..128, an event at 64 belongs to the second alone.
        if (metadata.samplePosition >= toSample)
            break;

        const auto* bytes = metadata.data;

        // A buffer may hold a truncated control change or one whose data bytes have
        // the top bit set; reading it would run past the event or give values above 1.
        if (metadata.numBytes < 3 || (bytes[0] & 0xf0) != 0xb0 || bytes[1] >= 0x80 || bytes[2] >= 0x80)
            continue;

        const int controllerNumber = bytes[1];
        const int value = bytes[2];
        // The low four bits count channels from 0: status 0xb2 is channel 3.
        const int channel = (bytes[0] & 0x0f) + 1;

        // While a controller is awaited, control changes serve learning only and move no
        // parameter, even if they are mapped. The first one is kept and later ones are dropped
        // until the timer has fetched it.
        if (stateThisBlock == LearnState::waitingForController)
        {
            if (! controllerCaptured.load (std::memory_order_acquire))
            {
                // Plain integers, written before the release store of the flag; the timer reads
                // them only after it has seen the flag.
                capturedController = controllerNumber;
                capturedChannel = channel;
                controllerCaptured.store (true, std::memory_order_release);
            }

            continue;
        }

        auto* parameter = lookupTable[(size_t) (channel - 1)][(size_t) controllerNumber].load (std::memory_order_acquire);
        const int index = parameter != nullptr ? parameter->getParameterIndex() : -1;

        // An empty slot gives -1 and ends here, as does a parameter beyond the fixed tables.
        if (index < 0 || index >= maxParameters)
            continue;

        const float normalised = (float) value / 127.0f;
        auto& slot = pendingValues[(size_t) index];
        // The value goes in before the flag, so a timer that sees the flag also sees this value or
        // a newer one.
        slot.value.store (normalised, std::memory_order_relaxed);
        slot.pending.store (true, std::memory_order_release);

        // What the parameter will hold once told, as the parameter tree reads it back: a float or
        // choice parameter keeps its value in its own units, a bool parameter the normalised one.
        const float held = storesNormalisedValue[(size_t) index] ? normalised : parameter->convertFrom0to1 (normalised);
        // The way to 0..1 and back repeats the tree's own read-back, which may round differently
        // from the direct conversion. For a choice of four, value 64 gives 64 / 127 * 3 = 1.51,
        // held as 2, then 0.667 and 2 again.
        moved.values[(size_t) index] = parameter->convertFrom0to1 (storesNormalisedValue[(size_t) index] ? held : parameter->convertTo0to1 (held));
        moved.moved |= 1u << index;
    }
}

void MidiLearnManager::timerCallback()
{
    {
        // Ends with this block, before the learning step below, so parameters set by the learn
        // state handler are not taken for learned values.
        const juce::ScopedValueSetter<bool> applying (applyingLearnedValues, true);
        // The flag is cleared before the value is read. A value arriving in between raises it
        // again and is told at the next tick, perhaps twice but never lost.
        for (size_t i = 0; i < pendingValues.size(); ++i)
            if (auto* parameter = parametersByIndex[i])
                if (pendingValues[i].pending.exchange (false, std::memory_order_acq_rel))
                    parameter->setValueNotifyingHost (pendingValues[i].value.load (std::memory_order_relaxed));
    }

    if (learnState == LearnState::waitingForController && controllerCaptured.load (std::memory_order_acquire))
    {
        // Copied before the flag is cleared, since clearing it lets the audio thread write the
        // captured pair again.
        learnedController = capturedController;
        learnedChannel = capturedChannel;
        controllerCaptured.store (false, std::memory_order_release);
        setLearnState (LearnState::waitingForParameter);
    }
}

void MidiLearnManager::startLearning()
{
    // Cleared before the new state is published, so that a capture left from an earlier round is
    // not taken for the new one.
    controllerCaptured.store (false, std::memory_order_release);
    learnedController = -1;
    learnedChannel = -1;
    setLearnState (LearnState::waitingForController);
}

void MidiLearnManager::stopLearning()
{
    controllerCaptured.store (false, std::memory_order_release);
    setLearnState (LearnState::idle);
}

void MidiLearnManager::assignLearnedController (const juce::String& parameterID)
{
    if (learnedController < 0 || parameterID.isEmpty())
        return;

    {
        const juce::ScopedLock sl (stateLock);

        // Keeps the bindings one to one. If controller 7 drives "mix" and controller 10 drives
        // "wet", learning 7 for "wet" on the same channel removes both old entries.
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                        [&] (const MidiMapping& m) {
                                            return (m.controllerNumber == learnedController
                                                    && m.channel == learnedChannel)
                                                   || m.parameterID == parameterID;
                                        }),
                        mappings.end());

        mappings.push_back ({ learnedController, learnedChannel, parameterID });
        lastMappedParameterID = parameterID;

        // Both calls take the lock again, which works because it is re-entrant.
        rebuildLookupTable();
        writeMappingsToState();
    }

    // Outside the lock: the editor's handler must be free to do anything.
    setLearnState (LearnState::mapped);
}

void MidiLearnManager::clearAllMappings()
{
    const juce::ScopedLock sl (stateLock);

    mappings.clear();
    rebuildLookupTable();
    writeMappingsToState();
}

void MidiLearnManager::rebuildLookupTable()
{
    const juce::ScopedLock sl (stateLock);

    // The audio thread may read during the rebuild; a slot then holds either null, which moves
    // nothing, or a whole pointer.
    for (auto& channelSlots : lookupTable)
        for (auto& slot : channelSlots)
            slot.store (nullptr, std::memory_order_release);

    // If a restored list names one slot twice, the later entry wins.
    for (const auto& mapping : mappings)
    {
        if (! isWorkingSlot (mapping.channel, mapping.controllerNumber))
            continue;

        if (auto* parameter = parameters.getParameter (mapping.parameterID))
            lookupTable[(size_t) (mapping.channel - 1)][(size_t) mapping.controllerNumber].store (
                parameter, std::memory_order_release);
    }
}

void MidiLearnManager::writeMappingsToState()
{
    const juce::ScopedLock sl (stateLock);
    writeMappingsToState (parameters.state);
}

void MidiLearnManager::writeMappingsToState (juce::ValueTree& state) const
{
    const juce::ScopedLock sl (stateLock);

    if (! state.isValid())
        return;

    // Every copy goes, not only the first: a restored document may carry several,
    // and a stale one left in front would be what the next restore reads.
    for (auto existing = state.getChildWithName (mappingsType); existing.isValid();
         existing = state.getChildWithName (mappingsType))
        state.removeChild (existing, nullptr);

    // Filled while detached and attached last, so listeners of the tree see one complete child
    // arrive. It is added even when there are no mappings.
    juce::ValueTree element (mappingsType);

    for (const auto& mapping : mappings)
    {
        juce::ValueTree map (mapType);
        map.setProperty (ccProperty, mapping.controllerNumber, nullptr);
        map.setProperty (channelProperty, mapping.channel, nullptr);
        map.setProperty (paramProperty, mapping.parameterID, nullptr);
        element.appendChild (map, nullptr);
    }

    state.appendChild (element, nullptr);
}

void MidiLearnManager::readMappingsFromState()
{
    const juce::ScopedLock sl (stateLock);

    mappings.clear();

    const auto element = parameters.state.getChildWithName (mappingsType);

    // Without a mappings child the element is invalid and the loop does not run, leaving the list
    // empty. A missing number becomes -1, which keeps the entry but gives it no slot.
    for (const auto& child : element)
        mappings.push_back ({ static_cast<int> (child.getProperty (ccProperty, -1)),
                              static_cast<int> (child.getProperty (channelProperty, -1)),
                              child.getProperty (paramProperty).toString() });

    rebuildLookupTable();
}

std::vector<MidiMapping> MidiLearnManager::getMappings() const
{
    const juce::ScopedLock sl (stateLock);
    // Copied under the lock, so the caller can go through the list without holding it.
    return mappings;
}

void MidiLearnManager::setLearnState (LearnState newState)
{
    learnState = newState;
    // The audio thread reads this atomic copy, while the plain member serves the message thread.
    // Both are set before the handler runs, so it finds the new state.
    audioLearnState.store (static_cast<int> (newState), std::memory_order_release);

    if (onLearnStateChanged)
        onLearnStateChanged();
}
