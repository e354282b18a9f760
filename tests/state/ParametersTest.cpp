/*
 * Pins down the parameter set a StateOwner creates: order, ids, names, types, ranges, defaults,
 * choice lists and the text shown for values. The layout test walks the expected table, the
 * processor's parameters and allParameterIds by one shared index, so the three must agree in
 * length and order. The remaining tests check the free formatting functions alone, then the
 * parameters that use them, reading of typed text and the skew of the rate ranges.
 */
#include "StateOwner.h"
#include "state/Parameters.h"

#include <gtest/gtest.h>

namespace
{
// One row of the table below. For a choice, start, end and defaultValue are indices into its list,
// so end is numChoices - 1; numChoices is 0 for the other kinds.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    char kind; // 'b'ool, 'f'loat, 'c'hoice
    // Given in plain units, not 0 to 1. The interval is compared for kind 'f' alone.
    float start, end, interval, skew, defaultValue;
    int numChoices;
};

// The parameter table in layout order.
const ExpectedParameter expectedParameters[] = {
    { "on", "On", 'b', 0, 1, 1, 1, 1, 0 },
    { "input", "Input", 'f', -24, 24, 0.01f, 1, 0, 0 },
    { "mix", "Mix", 'f', 0, 100, 0.01f, 1, 100, 0 },
    { "output", "Output", 'f', -24, 24, 0.01f, 1, 0, 0 },
    { "wavesMode", "Waves Mode", 'c', 0, 3, 1, 1, 2, 4 },
    { "wavesRate", "Waves Rate", 'f', 0.01f, 20, 0.001f, 0.3f, 0.4f, 0 },
    { "wavesDepth", "Waves Depth", 'f', 0, 100, 0.01f, 1, 50, 0 },
    { "wavesFeedback", "Waves Feedback", 'f', 0, 100, 0.01f, 1, 0, 0 },
    { "wavesSpread", "Waves Spread", 'f', 0, 100, 0.01f, 1, 50, 0 },
    { "depth", "Depth", 'f', 0, 100, 0.01f, 1, 80, 0 },
    { "resonance", "Resonance", 'f', 0, 100, 0.01f, 1, 30, 0 },
    { "slope", "Slope", 'c', 0, 2, 1, 1, 1, 3 },
    { "lfoShape", "LFO Shape", 'c', 0, 4, 1, 1, 0, 5 },
    { "lfoRate", "LFO Rate", 'f', 0.01f, 20, 0.001f, 0.3f, 0.25f, 0 },
    { "lfoDepth", "LFO Depth", 'f', 0, 100, 0.01f, 1, 50, 0 },
    { "spaceMode", "Reverb Mode", 'c', 0, 5, 1, 1, 2, 6 },
    { "preDelay", "Pre-Delay", 'f', 0, 250, 0.1f, 1, 0, 0 },
    { "damp", "Damp", 'f', 0, 100, 0.01f, 1, 50, 0 },
    { "tone", "Tone", 'f', -100, 100, 0.01f, 1, 40, 0 },
    { "wet", "Wet", 'f', 0, 100, 0.01f, 1, 35, 0 },
};

// Supplies a new StateOwner for each test, so the parameters still hold their defaults when a test
// reads them.
class ParameterSet : public ::testing::Test
{
protected:
    StateOwner processor;
};
} // namespace

TEST_F (ParameterSet, LayoutHasTwentyParametersInTableOrderWithTheirRangesAndDefaults)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 20);
    // The loop indexes both lists by parameter position. Stopping here on unequal lengths keeps it
    // from reading past the end of either.
    ASSERT_EQ (std::size (expectedParameters), allParameterIds.size());

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), expected.id);
        EXPECT_STREQ (allParameterIds[(size_t) i], expected.id);
        EXPECT_EQ (p->getName (256), expected.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->getLabel().isEmpty());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.skew, expected.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // Nothing has set the parameter yet, so its value is the default. The tolerance covers the
        // trip to 0 to 1 and back, which for the skewed rates passes through a power function.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), expected.defaultValue, 1e-5f);

        switch (expected.kind)
        {
            case 'b': EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case 'f':
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.interval, expected.interval);
                break;
            case 'c':
            {
                // The surrounding braces keep this variable out of the default label, which could
                // not be jumped to past its initialisation.
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.size(), expected.numChoices);
                break;
            }
            // Catches a mistyped kind in the table, which would otherwise skip the type check.
            default: FAIL();
        }
    }
}

// The order matters because the parameter value is the index: "Deep" is 0 in wavesMode but 4 in
// spaceMode, so reordering a list would change what a stored value means.
TEST_F (ParameterSet, ChoiceListsInIndexOrder)
{
    const std::pair<const char*, juce::StringArray> lists[] = {
        { "wavesMode", { "Deep", "Low", "Medium", "Light" } },
        { "slope", { "12 dB/oct", "24 dB/oct", "48 dB/oct" } },
        { "lfoShape", { "Sine", "Triangle", "Saw", "Square", "Random" } },
        { "spaceMode", { "Short", "Standard", "Medium", "Long", "Deep", "Extra Long" } },
    };
    for (const auto& [id, names] : lists)
    {
        SCOPED_TRACE (id);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (choice->choices, names);
    }
    // Ties list and default together: index 2 of spaceMode is "Medium", index 1 of slope is "24
    // dB/oct".
    EXPECT_EQ (processor.parameters.getParameter ("spaceMode")->getCurrentValueAsText(), "Medium");
    EXPECT_EQ (processor.parameters.getParameter ("slope")->getCurrentValueAsText(), "24 dB/oct");
}

TEST (Formatters, TextForValues)
{
    using Format = juce::String (*) (float, int);
    // The values sit on both sides of each change in format. For decibels, -23.995 still reads as
    // -inf while -23.99 gets its number, and 0.004 collapses to a bare 0 while 0.006 rounds up to
    // 0.01. Frequencies lose their decimals between 99.99 and 150 and switch to kHz by 1500.
    const struct
    {
        Format format;
        float value;
        const char* text;
    } cases[] = {
        { formatDecibels, -24.0f, "-inf dB" },   { formatDecibels, -23.995f, "-inf dB" }, { formatDecibels, -23.99f, "-23.99 dB" },
        { formatDecibels, 0.004f, "0 dB" },      { formatDecibels, -0.005f, "0 dB" },     { formatDecibels, 0.006f, "0.01 dB" },
        { formatDecibels, 12.0f, "12.00 dB" },   { formatDecibels, -6.5f, "-6.50 dB" },
        { formatPercent, 0.05f, "0 %" },         { formatPercent, 0.06f, "0.1 %" },       { formatPercent, 100.0f, "100.0 %" },
        { formatPercent, -100.0f, "-100.0 %" },  { formatPercent, -0.05f, "0 %" },        { formatPercent, 42.0f, "42.0 %" },
        { formatFrequency, 0.4f, "0.40 Hz" },    { formatFrequency, 20.0f, "20.00 Hz" },  { formatFrequency, 150.0f, "150 Hz" },
        { formatFrequency, 1500.0f, "1.50 kHz" }, { formatFrequency, 99.99f, "99.99 Hz" },
        { formatTime, 0.0f, "0 ms" },            { formatTime, 12.3f, "12.3 ms" },        { formatTime, 250.0f, "250 ms" },
        { formatTime, 1500.0f, "1.50 s" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.value).toStdString() + " -> " + c.text);
        EXPECT_EQ (c.format (c.value, 3), juce::String (c.text)); // the length limit never shortens
    }
}

TEST_F (ParameterSet, ValueTextsComeFromTheFormattersAndTypedTextIsRead)
{
    auto& tree = processor.parameters;
    EXPECT_EQ (tree.getParameter ("input")->getCurrentValueAsText(), "0 dB");
    EXPECT_EQ (tree.getParameter ("wavesRate")->getCurrentValueAsText(), "0.40 Hz");
    EXPECT_EQ (tree.getParameter ("wet")->getCurrentValueAsText(), "35.0 %");
    EXPECT_EQ (tree.getParameter ("preDelay")->getCurrentValueAsText(), "0 ms");

    // Typed text may come with or without a space before the unit, and a choice is found by its
    // name: "Deep" gives index 4.
    const struct
    {
        const char* id;
        const char* typed;
        float value;
    } typed[] = { { "input", "12 dB", 12.0f }, { "mix", "50 %", 50.0f }, { "preDelay", "120ms", 120.0f },
                  { "spaceMode", "Deep", 4.0f }, { "tone", "-30.0 %", -30.0f } };
    for (const auto& t : typed)
    {
        SCOPED_TRACE (t.typed);
        auto* p = tree.getParameter (t.id);
        // getValueForText answers in the 0 to 1 range, so the result is converted back before
        // comparing. For tone, "-30.0 %" becomes 0.35 in the range -100 to 100 and then -30 again.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (t.typed)), t.value, 1e-4f);
    }
}

TEST_F (ParameterSet, SkewedRatesGiveTheLowEndMostOfTheTravel)
{
    for (auto* id : { "wavesRate", "lfoRate" })
    {
        SCOPED_TRACE (id);
        auto* p = processor.parameters.getParameter (id);
        // The range maps a position p to start + length * p^(1/skew). At p = 0.5 and skew 0.3 the
        // power is about 0.0992, which gives 0.01 + 1.983 = 1.993 Hz, where an unskewed range
        // would give about 10 Hz.
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), 0.01f + 19.99f * std::pow (0.5f, 1.0f / 0.3f), 0.001f);
        // The same point as a fixed number, independent of the formula above.
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), 1.993f, 0.001f);
    }
}
