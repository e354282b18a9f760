#include "support/ChainHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Level of a sine after the whole chain with the waves and the reverb return silenced, so that only
// the cascade, the (nearly linear) colour stage and the output saturator shape it.
double filteredLevel (double frequency, float baseCutoff, int slope, float resonance)
{
    ChainHarness h (1, 48000.0, 512);
    h.settings.wavesDepth = 0.0f;
    h.settings.wet = 0.0f;
    h.settings.lfoDepth = 0.0f;
    h.settings.baseCutoff = baseCutoff;
    h.settings.slope = slope;
    h.settings.resonance = resonance;
    const auto out = h.run (makeSine (1, 24000, frequency, 48000.0, 0.01f));
    return rms (out.getReadPointer (0) + 12000, 12000);
}
} // namespace

TEST (FilterCascade, GainAtAndAroundTheCutoffFollowsTheSlopeAndResonance)
{
    constexpr double fc = 1000.0, fs = 48000.0;
    const struct
    {
        int slope, stages;
        float resonance;
    } setups[] = { { 0, 1, 30.0f }, { 1, 2, 30.0f }, { 2, 4, 30.0f }, { 2, 4, 100.0f }, { 1, 2, 0.0f }, { -3, 1, 50.0f }, { 7, 4, 50.0f } };

    for (const auto& s : setups)
        for (double f : { 250.0, 500.0, 1000.0, 2000.0, 4000.0 })
        {
            SCOPED_TRACE ("slope " + std::to_string (s.slope) + ", resonance " + std::to_string (s.resonance) + ", "
                          + std::to_string ((int) f) + " Hz");
            // Relative to the same sine through a cascade opened to 14 kHz, which cancels the colour
            // and saturation stages' own small-signal gain.
            const double measured = filteredLevel (f, (float) fc, s.slope, s.resonance) / filteredLevel (f, 14000.0f, s.slope, s.resonance);

            const double q = s.resonance * 0.01 * 4.0 + 0.5;
            auto cascade = [&] (double cutoff) {
                double gain = tptLowpassMagnitude (f, cutoff, q, fs);
                for (int k = 1; k < s.stages; ++k)
                    gain *= tptLowpassMagnitude (f, cutoff, 0.70710677, fs);
                return gain;
            };
            const double expected = cascade (fc) / cascade (14000.0);
            if (juce::Decibels::gainToDecibels (expected) < -60.0)
                continue; // below what a 0.01 sine can show over the chain's own floor
            EXPECT_NEAR (juce::Decibels::gainToDecibels (measured), juce::Decibels::gainToDecibels (expected), 0.25);
        }
}

TEST (FilterCascade, SweepIsClampedTo20HzAndToTheCeiling)
{
    const struct
    {
        double rate;
        float baseCutoff, lfoDepth, expectedLow, expectedHigh;
    } cases[] = {
        { 48000.0, 600.0f, 0.0f, 600.0f, 600.0f },                  // no sweep: the base cutoff itself
        { 48000.0, 20.0f, 100.0f, 20.0f, 80.0f },                   // downward half pinned at 20 Hz
        { 44100.0, 14000.0f, 100.0f, 3500.0f, 21609.0f },           // upward half held at 0.49 x 44.1 kHz
        { 96000.0, 14000.0f, 100.0f, 3500.0f, 47040.0f },
        { 48000.0, 100000.0f, 0.0f, 23520.0f, 23520.0f },
        { 48000.0, std::numeric_limits<float>::quiet_NaN(), 50.0f, 23520.0f, 23520.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, base " + juce::String (c.baseCutoff) + ", lfo depth " + juce::String (c.lfoDepth));
        ChainHarness h (2, c.rate, 1);
        h.settings.baseCutoff = c.baseCutoff;
        h.settings.lfoDepth = c.lfoDepth;
        h.settings.lfoRate = 20.0f;
        h.settings.lfoShape = 0;

        float low = 1e9f, high = 0.0f;
        int pinnedLow = 0;
        const int n = (int) (c.rate / 20.0) * 2; // two LFO periods
        h.run (makeNoise (2, n, 0.1f), [&] (int, int) {
            const float cutoff = h.chain.getLastCutoff();
            low = std::min (low, cutoff);
            high = std::max (high, cutoff);
            pinnedLow += cutoff == 20.0f ? 1 : 0;
        });
        EXPECT_NEAR (low, c.expectedLow, c.expectedLow * 1e-3f);
        EXPECT_NEAR (high, c.expectedHigh, c.expectedHigh * 1e-3f);
        if (c.baseCutoff == 20.0f)
            EXPECT_NEAR ((double) pinnedLow / n, 0.5, 0.01);
    }
}

TEST (FilterCascade, LfoShapes)
{
    EffectChain chain;
    const struct
    {
        int shape;
        float phase, value;
    } points[] = {
        { 0, 0.0f, 0.0f },   { 0, 0.25f, 1.0f },   { 0, 0.75f, -1.0f },
        { 1, 0.0f, 1.0f },   { 1, 0.25f, 0.0f },   { 1, 0.5f, -1.0f },   { 1, 0.75f, 0.0f },
        { 2, 0.0f, -1.0f },  { 2, 0.5f, 0.0f },    { 2, 0.999f, 0.998f },
        { 3, 0.0f, 1.0f },   { 3, 0.4999f, 1.0f }, { 3, 0.5f, -1.0f },   { 3, 0.99f, -1.0f },
        { 4, 0.3f, 0.0f },   { 9, 0.3f, 0.0f },    { -1, 0.3f, 0.0f }, // random level, 0 after construction
    };
    for (const auto& p : points)
    {
        SCOPED_TRACE ("shape " + std::to_string (p.shape) + " at " + std::to_string (p.phase));
        EXPECT_NEAR (chain.lfoShapeValue (p.shape, p.phase), p.value, 1e-5f);
    }
}

TEST (FilterCascade, RandomShapeIsASampleAndHoldLevelPerPeriod)
{
    ChainHarness h (1, 48000.0, 1);
    h.settings.baseCutoff = 1000.0f;
    h.settings.lfoDepth = 100.0f;
    h.settings.lfoRate = 10.0f; // a new level every 4800 samples
    h.settings.lfoShape = 4;

    std::vector<float> cutoffs;
    h.run (makeNoise (1, 48000, 0.1f), [&] (int, int) { cutoffs.push_back (h.chain.getLastCutoff()); });

    // The first period after a reset sits at the unswept cutoff.
    EXPECT_FLOAT_EQ (cutoffs[100], 1000.0f);

    std::vector<float> levels;
    size_t lastChange = 0;
    for (size_t i = 1; i < cutoffs.size(); ++i)
        if (cutoffs[i] != cutoffs[i - 1])
        {
            // Held for one whole period, without smoothing.
            EXPECT_NEAR ((double) (i - lastChange), 4800.0, 3.0) << "change at sample " << i;
            lastChange = i;
            levels.push_back (cutoffs[i]);
        }
    EXPECT_GE (levels.size(), 9u);
    EXPECT_GT (*std::max_element (levels.begin(), levels.end()) - *std::min_element (levels.begin(), levels.end()), 100.0f);
    for (float c : levels)
    {
        EXPECT_GE (c, 250.0f);
        EXPECT_LT (c, 4000.0f);
    }
}

TEST (FilterCascade, ChannelsShareOneSweepWithoutOffset)
{
    ChainHarness h (2, 48000.0, 256);
    h.settings.wavesDepth = 0.0f; // the waves' spread and the stereo reverb tank are the only sources of a
    h.settings.wet = 0.0f;        // left/right difference
    h.settings.lfoShape = 3;
    h.settings.lfoRate = 7.0f;
    h.settings.lfoDepth = 80.0f;
    auto input = makeNoise (1, 20000, 0.4f);
    juce::AudioBuffer<float> stereo (2, 20000);
    stereo.copyFrom (0, 0, input, 0, 0, 20000);
    stereo.copyFrom (1, 0, input, 0, 0, 20000);
    const auto out = h.run (stereo);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
}

namespace
{
std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

struct SplitCase
{
    int channels, slope, shape;
    float feedback, spread;
};

// The chain over `input` in blocks whose lengths cycle through `lengths`, every block also ending
// where the automation moves (every 1500 samples: the depth's cutoff, gliding, and the LFO depth).
juce::AudioBuffer<float> renderSplit (const SplitCase& c, const juce::AudioBuffer<float>& input,
                                      std::initializer_list<int> lengths)
{
    EffectChain chain;
    chain.setRandomSeed (3);
    chain.prepare ({ 48000.0, 1024, (juce::uint32) c.channels });
    juce::AudioBuffer<float> output (input);
    const std::vector<int> cycle (lengths);
    constexpr int automationStep = 1500;
    size_t next = 0;
    for (int start = 0; start < output.getNumSamples();)
    {
        const int step = start / automationStep;
        EffectSettings s = testSettings();
        s.slope = c.slope;
        s.lfoShape = c.shape;
        s.lfoRate = 9.0f;
        s.resonance = 70.0f;
        s.wavesFeedback = c.feedback;
        s.baseCutoff = EffectSettings::baseCutoffForDepth (10.0f + 20.0f * (float) (step % 4));
        s.lfoDepth = 100.0f - 30.0f * (float) (step % 3);
        s.wavesSpread = c.spread;
        chain.setSettings (s);

        const int n = std::min (
            { cycle[next++ % cycle.size()], output.getNumSamples() - start, (step + 1) * automationStep - start });
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), c.channels, start, n);
        chain.process (view);
        start += n;
    }
    return output;
}
} // namespace

// The cascade's stages run skewed by a sample each: the first and last steps of a block leave out
// the stages that have no sample of it, and the states carry on into the next block. However the
// blocks fall (single samples, odd lengths, shorter and longer than the skew, the prepared size),
// the output is the same to the bit: every slope and LFO shape, with and without the waves'
// feedback and spread, on one, two and three channels (a pair and a lone channel), with the swept
// settings moving.
TEST (FilterCascade, BlockLengthsDoNotChangeTheOutputBitForBit)
{
    const SplitCase cases[] = {
        { 2, 0, 0, 0.0f, 60.0f },  { 2, 1, 0, 0.0f, 60.0f },  { 2, 2, 0, 0.0f, 60.0f }, { 2, 1, 1, 80.0f, 60.0f },
        { 2, 2, 2, 80.0f, 100.0f }, { 2, 0, 3, 80.0f, 100.0f }, { 2, 1, 4, 0.0f, 0.0f }, { 2, 2, 4, 0.0f, 30.0f },
        { 1, 1, 0, 0.0f, 60.0f },  { 1, 2, 1, 80.0f, 0.0f },  { 1, 0, 2, 0.0f, 0.0f },  { 3, 1, 0, 0.0f, 60.0f },
        { 3, 2, 3, 80.0f, 60.0f },  { 3, 0, 4, 0.0f, 100.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, slope " << c.slope << ", shape " << c.shape
                                         << ", feedback " << c.feedback << ", spread " << c.spread);
        const auto input = makeNoise (c.channels, 9000, 0.7f);
        const auto whole = renderSplit (c, input, { 1024 });
        const auto split = renderSplit (c, input, { 1, 3, 2, 10, 61, 4, 333, 17, 64, 5, 1024 });
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (bitsOf (whole.getSample (ch, i)), bitsOf (split.getSample (ch, i)))
                    << "channel " << ch << ", sample " << i;
    }
}
