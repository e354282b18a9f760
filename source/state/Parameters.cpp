/*
 * Builds the layout of the plug-in's parameters and the texts in which their values are shown.
 * Each entry joins an identifier, a display name, a default and either a range with a formatter or
 * a list of choices. The order of the entries is a contract with allParameterIds: the MIDI code
 * indexes values by the processor's order and the plug-in state by that array, so both have to
 * agree.
 */
#include "state/Parameters.h"
#include "dsp/EffectSettings.h"

juce::String formatDecibels (float value, int)
{
    // Values that would round to -24.00 or lower are shown as silence: -23.99 still reads "-23.99
    // dB", -23.996 reads "-inf dB".
    if (value <= -23.995f)
        return "-inf dB";
    // Catches what would round to zero at two decimals, so -0.003 does not read "-0.00 dB".
    if (value >= -0.005f && value <= 0.005f)
        return "0 dB";
    return juce::String ((double) value, 2) + " dB";
}

juce::String formatPercent (float value, int)
{
    // The same guard for one decimal: -0.04 reads "0 %", 0.06 reads "0.1 %".
    if (value >= -0.05f && value <= 0.05f)
        return "0 %";
    return juce::String ((double) value, 1) + " %";
}

juce::String formatFrequency (float value, int)
{
    // Decimals follow the size of the value: 0.25 gives "0.25 Hz" and 1500 gives "1.50 kHz".
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, 2) + " kHz";
    if (value < 100.0f)
        return juce::String ((double) value, 2) + " Hz";
    return juce::String ((double) value, 0) + " Hz";
}

juce::String formatTime (float value, int)
{
    // The value is in milliseconds: 1500 reads "1.50 s" and 20 reads "20 ms".
    if (value >= 1000.0f)
        return juce::String ((double) value / 1000.0, 2) + " s";
    return juce::String ((double) value, 0) + " ms";
}

namespace
{
using Formatter = juce::String (*) (float, int);

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, ParameterRange r,
                                                      float defaultValue, Formatter formatter)
{
    // The 1 beside the identifier is JUCE's version hint, which Audio Unit builds use to order
    // parameters across releases. The formatter shapes the displayed text only, not the stored
    // value.
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (r.start, r.end, r.interval, r.skew), defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (formatter));
}

// The position of a text in the list is its value, so reordering changes what saved states mean.
// Adding one shifts automation: 0.667 is index 2 of four choices, but with five it is 0.667 * 4 =
// 2.67, index 3.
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
    namespace range = ParameterRanges;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Index 0 in allParameterIds as well. An entry added, removed or moved here needs the same
    // change there, or a learned controller would alter the sound value of another parameter.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::on, 1 }, nm::on, df::on));
    layout.add (makeFloat (id::input, nm::input, range::level, df::input, formatDecibels));
    layout.add (makeFloat (id::mix, nm::mix, range::percent, df::mix, formatPercent));
    layout.add (makeFloat (id::output, nm::output, range::level, df::output, formatDecibels));
    layout.add (makeChoice (id::wavesMode, nm::wavesMode, { "Deep", "Low", "Medium", "Light" }, df::wavesMode));
    layout.add (makeFloat (id::wavesRate, nm::wavesRate, range::rate, df::wavesRate, formatFrequency));
    layout.add (makeFloat (id::wavesDepth, nm::wavesDepth, range::percent, df::wavesDepth, formatPercent));
    layout.add (makeFloat (id::wavesFeedback, nm::wavesFeedback, range::percent, df::wavesFeedback, formatPercent));
    layout.add (makeFloat (id::wavesSpread, nm::wavesSpread, range::percent, df::wavesSpread, formatPercent));
    layout.add (makeFloat (id::depth, nm::depth, range::percent, df::depth, formatPercent));
    layout.add (makeFloat (id::resonance, nm::resonance, range::percent, df::resonance, formatPercent));
    layout.add (makeChoice (id::slope, nm::slope, { "12 dB/oct", "24 dB/oct", "48 dB/oct" }, df::slope));
    layout.add (makeChoice (id::lfoShape, nm::lfoShape, { "Sine", "Triangle", "Saw", "Square", "Random" }, df::lfoShape));
    layout.add (makeFloat (id::lfoRate, nm::lfoRate, range::rate, df::lfoRate, formatFrequency));
    layout.add (makeFloat (id::lfoDepth, nm::lfoDepth, range::percent, df::lfoDepth, formatPercent));
    layout.add (makeChoice (id::spaceMode, nm::spaceMode,
                            { "Short", "Standard", "Medium", "Long", "Deep", "Extra Long" }, df::spaceMode));
    layout.add (makeFloat (id::preDelay, nm::preDelay, range::preDelay, df::preDelay, formatTime));
    layout.add (makeFloat (id::damp, nm::damp, range::percent, df::damp, formatPercent));
    layout.add (makeFloat (id::tone, nm::tone, range::tone, df::tone, formatPercent));
    layout.add (makeFloat (id::wet, nm::wet, range::percent, df::wet, formatPercent));

    return layout;
}
