#pragma once

#include "dsp/Realtime.h"
#include "state/MidiLearnManager.h"
#include "state/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

/*  What a plug-in instance saves, and the lock that guards it: the parameter tree with the preset
    index, the host's bypass and the MIDI mappings; and the value each parameter has for the sound.
    The processor builds it, and the tree registers the twenty parameters with that processor.

    Threads
    - Audio thread: soundValue(), isSwitchedOn() and takeLearnedValues(); no lock, no allocation.
    - The thread that changes a parameter (host automation, the editor, presets, restores): the
      tree's listener, which keeps the sound values.
    - Whatever thread the host picks: save() and restore().
    - Message thread: the preset index, MIDI learn (see MidiLearnManager.h).

    The state lock
    getLock() guards the MIDI mappings and the live parameters.state tree. Hold it:
    - around the whole of a save or a restore (save() and restore() take it themselves);
    - around any message-thread code that reads or writes parameters.state itself (the preset index,
      replaceState). copyState alone needs no lock on the message thread: the host thread changes
      the live tree only inside the framework's lock.
    The MIDI learn manager's operations that touch the mappings or the tree take it themselves (it
    is re-entrant). The audio thread never takes it.

    Lock order: this lock, then the parameter tree's private lock (inside copyState and
    replaceState). The tree's own timer holds only its private lock while it writes parameter
    values into parameters.state, and value-tree listeners are called from inside that write, so a
    ValueTree::Listener on parameters.state must never take this lock: the order would invert and a
    state call could deadlock against it.

    Why a save writes the mappings into its copy and not into the live tree: the tree's timer writes
    values into parameters.state on the message thread, and each write walks the root's listener
    list. A child removed or appended on the root from another thread walks the same list at once,
    and juce::ListenerList is not safe for that. Off the message thread the live tree therefore
    changes only through copyState / replaceState, as save() and restore() do. The live
    MIDI_MAPPINGS child still always describes the mappings: every change made on the message thread
    rewrites it, and a restore reads the list from it.
*/
class PluginState : public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit PluginState (juce::AudioProcessor& processor);
    ~PluginState() override;

    const juce::CriticalSection& getLock() const noexcept { return lock; }

    // The value parameter `index` (its position in the layout) has for the sound, in its own units:
    // the parameter's own value, or a newer one a learned controller sent on the audio thread, which
    // the MIDI learn manager's timer tells the parameter afterwards (that late change is not taken
    // again, so a value never goes back to an older one). Any thread.
    float soundValue (int index) const noexcept { return soundValues[(size_t) index].load (std::memory_order_relaxed); }

    // Whether the effect is heard: `on` is on and the host does not bypass the plug-in.
    bool isSwitchedOn() const noexcept;

    // Audio thread: the learned controllers of `midi` from `fromSample` up to (not including)
    // `toSample` set the sound values of their parameters, in the block that carries them. True
    // when any value was set.
    bool takeLearnedValues (const juce::MidiBuffer& midi, int fromSample, int toSample) noexcept BATHYRA_REALTIME;

    // The state block: magic number, length and the tree's state as one line of XML, with the
    // preset index, the MIDI mappings and, while the host bypasses the plug-in, the bypass
    // attribute. Any thread.
    void save (juce::MemoryBlock& destData);

    // Restores a state block. A block that cannot be read leaves everything as it was. Any thread.
    void restore (const void* data, int sizeInBytes);

    // The factory preset the preset strip shows, kept in the tree so that it is saved with the
    // state; -1 for none.
    int getPresetIndex() const;
    void setPresetIndex (int index);

    juce::AudioParameterBool& getBypassParameter() const noexcept { return *bypass; }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::CriticalSection lock;

public:
    juce::AudioProcessorValueTreeState parameters;
    MidiLearnManager midiLearnManager { parameters, lock };

private:
    // The host's bypass. It is not one of the twenty parameters (hosts show it as their own bypass
    // switch) and it fades like `on`, onto the dry signal delayed by the chain's latency.
    std::unique_ptr<juce::AudioParameterBool> bypass;
    std::array<std::atomic<float>, allParameterIds.size()> soundValues;

    JUCE_DECLARE_NON_COPYABLE (PluginState)
};
