#include "state/PluginState.h"
#include "state/StateBlock.h"
#include "state/StateNames.h"

#include <cmath>
#include <set>
#include <vector>

namespace
{
// The state block marks a bypassed instance with this attribute of its root; a block without it
// (as every block saved before the plug-in had its own bypass) restores an instance that is not
// bypassed. Presets never carry it: the live tree never holds it.
const juce::Identifier bypassProperty { StateNames::bypass };
const juce::Identifier presetIndexProperty { StateNames::presetIndex };

constexpr int onIndex = parameterIndex (ParameterIDs::on);
static_assert (onIndex >= 0);
} // namespace

PluginState::PluginState (juce::AudioProcessor& processor)
    : parameters (processor, nullptr, StateNames::root, createParameterLayout()),
      bypass (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false))
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        soundValues[i].store (parameters.getRawParameterValue (allParameterIds[i])->load(), std::memory_order_relaxed);

    // The tree ignores a listener that is already registered.
    for (auto* id : allParameterIds)
        parameters.addParameterListener (id, this);
}

PluginState::~PluginState()
{
    for (auto* id : allParameterIds)
        parameters.removeParameterListener (id, this);
}

bool PluginState::isSwitchedOn() const noexcept { return soundValue (onIndex) >= 0.5f && ! bypass->get(); }

bool PluginState::takeLearnedValues (const juce::MidiBuffer& midi, int fromSample, int toSample) noexcept
{
    MidiLearnManager::MovedValues moved;
    midiLearnManager.processMidi (midi, fromSample, toSample, moved);
    if (moved.moved == 0)
        return false;

    for (size_t i = 0; i < soundValues.size(); ++i)
        if ((moved.moved & (1u << i)) != 0)
            soundValues[i].store (moved.values[i], std::memory_order_relaxed);
    return true;
}

// Host automation, the editor, presets and restored states set the value for the sound at once
// (on whatever thread they run) and supersede a learned value the timer has not told the parameter
// yet. The timer's own late telling is not taken: the sound has had that value since its block,
// and a newer one may have come since.
void PluginState::parameterChanged (const juce::String& parameterID, float newValue)
{
    const int i = parameterIndex (parameterID.toRawUTF8());
    if (i >= 0 && ! MidiLearnManager::isApplyingLearnedValues())
    {
        soundValues[(size_t) i].store (newValue, std::memory_order_relaxed);
        midiLearnManager.discardPendingValue (i);
    }
}

// Both hold the state lock for their whole body. The saved document gets a fresh MIDI_MAPPINGS
// child in the copy, so the live tree is only changed off the message thread inside replaceState.
void PluginState::save (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (lock);

    auto state = parameters.copyState();
    midiLearnManager.writeMappingsToState (state);
    if (bypass->get())
        state.setProperty (bypassProperty, true, nullptr);

    destData.reset();
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void PluginState::restore (const void* data, int sizeInBytes)
{
    const juce::ScopedLock sl (lock);

    // The reader refuses, besides what does not parse, text over its size limit, deep nesting,
    // elements with too many attributes and attributes named twice (which would read as one value
    // in the tree and another in the parameter, so that the next save would not give back what
    // was restored), each in time linear in the block.
    if (auto reading = readStateBlock (data, (std::size_t) juce::jmax (0, sizeInBytes)); reading.document != nullptr)
    {
        auto restored = juce::ValueTree::fromXml (*reading.document);
        const juce::Identifier parameterType { StateNames::parameter }, idProperty { StateNames::parameterId },
            valueProperty { StateNames::parameterValue };

        // "nan" reads as a number and would reach the parameter and the chain as NaN; without
        // its value the framework gives the parameter its default instead.
        for (auto child : restored)
            if (child.hasType (parameterType) && std::isnan ((double) child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);

        // A second PARAM of the same ID would be saved again while the parameter follows the
        // first, so the next restore could give another value: only the first one is kept.
        std::set<juce::String> seen;
        std::vector<juce::ValueTree> kept;
        for (auto child : restored)
            if (! child.hasType (parameterType) || seen.insert (child.getProperty (idProperty).toString()).second)
                kept.push_back (child);
        if (kept.size() != (size_t) restored.getNumChildren())
        {
            restored.removeAllChildren (nullptr);
            for (auto& child : kept)
                restored.appendChild (child, nullptr);
        }

        const bool bypassed = restored.getProperty (bypassProperty, false);
        restored.removeProperty (bypassProperty, nullptr);

        parameters.replaceState (restored);
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    // Also after a rejected block: the live tree's own mappings come back unchanged.
    midiLearnManager.readMappingsFromState();
}

int PluginState::getPresetIndex() const
{
    const juce::ScopedLock sl (lock);
    return (int) parameters.state.getProperty (presetIndexProperty, -1);
}

void PluginState::setPresetIndex (int index)
{
    // Host state calls may run on another thread; they hold this lock while they read or replace
    // the state tree.
    const juce::ScopedLock sl (lock);
    parameters.state.setProperty (presetIndexProperty, index, nullptr);
}
