#include "state/Parameters.h"
#include "state/ParameterDefaults.h"

juce::String formatDecibels (float value, int)
{
    if (value <= -23.995f)
        return "-inf dB";
    if (value >= -0.005f && value <= 0.005f)
        return "0 dB";
    return juce::String ((double) value, 2) + " dB";
}

juce::String formatPercent (float value, int)
{
    if (value >= -0.05f && value <= 0.05f)
        return "0 %";
    return juce::String ((double) value, 1) + " %";
}

juce::String formatFrequency (float value, int)
{
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, 2) + " kHz";
    if (value < 100.0f)
        return juce::String ((double) value, 2) + " Hz";
    return juce::String ((double) value, 0) + " Hz";
}

juce::String formatTime (float value, int)
{
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, 2) + " s";
    return juce::String ((double) value, 0) + " ms";
}

namespace
{
using Formatter = juce::String (*) (float, int);

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                      float interval, float skew, float defaultValue, Formatter formatter)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (formatter));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name, juce::StringArray choices,
                                                        int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    namespace id = ParameterIDs;
    namespace nm = ParameterNames;
    namespace df = ParameterDefaults;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::on, 1 }, nm::on, df::on));
    layout.add (makeFloat (id::input, nm::input, -24.0f, 24.0f, 0.01f, 1.0f, df::input, formatDecibels));
    layout.add (makeFloat (id::mix, nm::mix, 0.0f, 100.0f, 0.01f, 1.0f, df::mix, formatPercent));
    layout.add (makeFloat (id::output, nm::output, -24.0f, 24.0f, 0.01f, 1.0f, df::output, formatDecibels));
    layout.add (makeChoice (id::wavesMode, nm::wavesMode, { "Deep", "Low", "Medium", "Light" }, df::wavesMode));
    layout.add (makeFloat (id::wavesRate, nm::wavesRate, 0.01f, 20.0f, 0.001f, 0.3f, df::wavesRate, formatFrequency));
    layout.add (makeFloat (id::wavesDepth, nm::wavesDepth, 0.0f, 100.0f, 0.01f, 1.0f, df::wavesDepth, formatPercent));
    layout.add (makeFloat (id::wavesFeedback, nm::wavesFeedback, 0.0f, 100.0f, 0.01f, 1.0f, df::wavesFeedback, formatPercent));
    layout.add (makeFloat (id::wavesSpread, nm::wavesSpread, 0.0f, 100.0f, 0.01f, 1.0f, df::wavesSpread, formatPercent));
    layout.add (makeFloat (id::depth, nm::depth, 0.0f, 100.0f, 0.01f, 1.0f, df::depth, formatPercent));
    layout.add (makeFloat (id::resonance, nm::resonance, 0.0f, 100.0f, 0.01f, 1.0f, df::resonance, formatPercent));
    layout.add (makeChoice (id::slope, nm::slope, { "12 dB/oct", "24 dB/oct", "48 dB/oct" }, df::slope));
    layout.add (makeChoice (id::lfoShape, nm::lfoShape, { "Sine", "Triangle", "Saw", "Square", "Random" }, df::lfoShape));
    layout.add (makeFloat (id::lfoRate, nm::lfoRate, 0.01f, 20.0f, 0.001f, 0.3f, df::lfoRate, formatFrequency));
    layout.add (makeFloat (id::lfoDepth, nm::lfoDepth, 0.0f, 100.0f, 0.01f, 1.0f, df::lfoDepth, formatPercent));
    layout.add (makeChoice (id::spaceMode, nm::spaceMode,
                            { "Short", "Standard", "Medium", "Long", "Deep", "Extra Long" }, df::spaceMode));
    layout.add (makeFloat (id::preDelay, nm::preDelay, 0.0f, 250.0f, 0.1f, 1.0f, df::preDelay, formatTime));
    layout.add (makeFloat (id::damp, nm::damp, 0.0f, 100.0f, 0.01f, 1.0f, df::damp, formatPercent));
    layout.add (makeFloat (id::tone, nm::tone, -100.0f, 100.0f, 0.01f, 1.0f, df::tone, formatPercent));
    layout.add (makeFloat (id::wet, nm::wet, 0.0f, 100.0f, 0.01f, 1.0f, df::wet, formatPercent));

    return layout;
}
