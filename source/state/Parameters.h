#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string_view>

// The twenty host-automatable parameters: identifiers, display names, layout and value texts.
namespace ParameterIDs
{
inline constexpr const char* on            = "on";
inline constexpr const char* input         = "input";
inline constexpr const char* mix           = "mix";
inline constexpr const char* output        = "output";
inline constexpr const char* wavesMode     = "wavesMode";
inline constexpr const char* wavesRate     = "wavesRate";
inline constexpr const char* wavesDepth    = "wavesDepth";
inline constexpr const char* wavesFeedback = "wavesFeedback";
inline constexpr const char* wavesSpread   = "wavesSpread";
inline constexpr const char* depth         = "depth";
inline constexpr const char* resonance     = "resonance";
inline constexpr const char* slope         = "slope";
inline constexpr const char* lfoShape      = "lfoShape";
inline constexpr const char* lfoRate       = "lfoRate";
inline constexpr const char* lfoDepth      = "lfoDepth";
inline constexpr const char* spaceMode     = "spaceMode";
inline constexpr const char* preDelay      = "preDelay";
inline constexpr const char* damp          = "damp";
inline constexpr const char* tone          = "tone";
inline constexpr const char* wet           = "wet";
} // namespace ParameterIDs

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
