#pragma once

#include "state/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string_view>

// The twenty host-automatable parameters: display names, layout and value texts (their
// identifiers in state/ParameterIds.h, their defaults in dsp/ParameterDefaults.h, their ranges
// in dsp/EffectSettings.h).

namespace ParameterNames
{
inline constexpr const char* on            = "On";
inline constexpr const char* input         = "Input";
inline constexpr const char* mix           = "Mix";
inline constexpr const char* output        = "Output";
inline constexpr const char* wavesMode     = "Waves Mode";
inline constexpr const char* wavesRate     = "Waves Rate";
inline constexpr const char* wavesDepth    = "Waves Depth";
inline constexpr const char* wavesFeedback = "Waves Feedback";
inline constexpr const char* wavesSpread   = "Waves Spread";
inline constexpr const char* depth         = "Depth";
inline constexpr const char* resonance     = "Resonance";
inline constexpr const char* slope         = "Slope";
inline constexpr const char* lfoShape      = "LFO Shape";
inline constexpr const char* lfoRate       = "LFO Rate";
inline constexpr const char* lfoDepth      = "LFO Depth";
inline constexpr const char* spaceMode     = "Reverb Mode";
inline constexpr const char* preDelay      = "Pre-Delay";
inline constexpr const char* damp          = "Damp";
inline constexpr const char* tone          = "Tone";
inline constexpr const char* wet           = "Wet";
} // namespace ParameterNames

// Layout order: creation, host registration and listener order.
inline constexpr std::array<const char*, 20> allParameterIds {
    ParameterIDs::on,        ParameterIDs::input,       ParameterIDs::mix,           ParameterIDs::output,
    ParameterIDs::wavesMode, ParameterIDs::wavesRate,   ParameterIDs::wavesDepth,    ParameterIDs::wavesFeedback,
    ParameterIDs::wavesSpread, ParameterIDs::depth,     ParameterIDs::resonance,     ParameterIDs::slope,
    ParameterIDs::lfoShape,  ParameterIDs::lfoRate,     ParameterIDs::lfoDepth,      ParameterIDs::spaceMode,
    ParameterIDs::preDelay,  ParameterIDs::damp,        ParameterIDs::tone,          ParameterIDs::wet
};

// Position of a parameter in the layout (and in the processor's parameter list), or -1.
constexpr int parameterIndex (std::string_view parameterID) noexcept
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        if (parameterID == allParameterIds[i])
            return (int) i;
    return -1;
}

// Value-to-text functions of the float parameters; the maximum length is ignored.
juce::String formatDecibels (float value, int maximumLength);
juce::String formatPercent (float value, int maximumLength);
juce::String formatFrequency (float value, int maximumLength);
juce::String formatTime (float value, int maximumLength);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
