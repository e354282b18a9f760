#pragma once

// Module-internal pieces shared by the description routine, the instances and the entry points.

#include "formats/aax/AaxLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace bathyra::aax
{

// Every stem format the layer offers, in the order it offers them.
extern const StemFormat offeredStemFormats[18];

// The framework's channel set for a stem format; disabled() for none or an unknown value.
juce::AudioChannelSet channelSetFor (StemFormat format) noexcept;

// A processor built the way a format wrapper builds it (wrapper type AAX).
std::unique_ptr<juce::AudioProcessor> createProcessor();

// The processor's current layout with the main buses replaced; false when the processor rejects it.
bool layoutForMainBuses (const juce::AudioProcessor& processor, const juce::AudioChannelSet& input,
                         const juce::AudioChannelSet& output, juce::AudioProcessor::BusesLayout& layout);

Result describeEffect (DescriptionCollection& collection);

EffectFactory& effectFactory();

// Instances alive, for ACFCanUnloadNow.
extern std::atomic<int> liveInstances;

const char* effectIdentifier() noexcept;

} // namespace bathyra::aax
