// The complete chain through the processor at the usual host rates, mono and stereo.
#include "support/ChainHarness.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
// One host configuration. GetParam() hands it to a test, and the structured bindings there unpack
// it by position, so channels has to stay ahead of rate.
struct Setup
{
    int channels;
    double rate;
};

const Setup setups[] = { { 1, 44100.0 }, { 2, 44100.0 }, { 1, 48000.0 }, { 2, 48000.0 }, { 1, 96000.0 }, { 2, 96000.0 } };

// Builds the suffix of a test's name, such as 2ch_48000 for { 2, 48000.0 }. GoogleTest accepts
// only letters, digits and underscores here, so the cast drops the decimal point; two rates that
// differ only in their fraction would give the same name.
std::string describe (const ::testing::TestParamInfo<Setup>& info)
{
    return std::to_string (info.param.channels) + "ch_" + std::to_string ((int) info.param.rate);
}

class WholeChain : public ::testing::TestWithParam<Setup>
{
};

// Exact zeros are classed as FP_ZERO, so real silence passes and only values too small for a
// normal float count.
bool hasSubnormal (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::fpclassify (b.getSample (ch, i)) == FP_SUBNORMAL)
                return true;
    return false;
}
} // namespace

TEST_P (WholeChain, FullScaleNoiseStaysFiniteAndBounded)
{
    const auto [channels, rate] = GetParam();
    for (float feedback : { 0.0f, 100.0f })
    {
        // A new harness for each feedback value, so nothing still ringing from the first run
        // colours the second.
        ProcessorHarness h (channels, rate, 512);
        h.set ("wavesFeedback", feedback);
        h.set ("resonance", 100.0f);
        h.set ("slope", 2.0f);
        h.set ("input", 24.0f);
        // 24 dB is a gain of about 15.85, so a saturated peak of 0.55 leaves at about 8.7, under
        // the bound of 9.54 below.
        h.set ("output", 24.0f);
        auto noise = makeNoise (channels, (int) rate, 1.0f);
        const auto out = h.run (noise);
        // Comes before the peak check, because a NaN compares false with everything and can get
        // lost in a search for the maximum.
        ASSERT_TRUE (allFinite (out));
        // The output saturator limits the chain near +0.55 / -0.52 before the +24 dB output gain.
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 0.6f * 15.9f);
    }
}

TEST_P (WholeChain, SilenceAfterSoundDecaysToSilenceWithoutSubnormals)
{
    const auto [channels, rate] = GetParam();
    ProcessorHarness h (channels, rate, 512);
    h.set ("spaceMode", 0.0f); // 2 s
    h.set ("wavesFeedback", 40.0f); // above about 53 % the waves loop sustains itself
    auto input = makeNoise (channels, (int) (rate * 8), 0.8f);
    // Leaves half a second of noise followed by 7.5 seconds of zeros: at 48 kHz, samples 24000 to
    // 383999 are cleared.
    input.clear ((int) (rate * 0.5), input.getNumSamples() - (int) (rate * 0.5));
    const auto out = h.run (input);

    const int lastSecond = out.getNumSamples() - (int) rate;
    // The half second right after the noise stops. Without a tail here, a chain that puts out
    // nothing at all would pass the silence check.
    EXPECT_GT (out.getRMSLevel (0, (int) (rate * 0.5), (int) (rate * 0.5)), 1e-3f); // a tail first
    EXPECT_LT (out.getMagnitude (lastSecond, (int) rate), 1e-5f);                    // then silence (-100 dB)
    EXPECT_FALSE (hasSubnormal (out));
}

TEST_P (WholeChain, ReleaseThenProcessAgainEqualsAFreshInstance)
{
    const auto [channels, rate] = GetParam();
    const auto input = makeNoise (channels, 4096, 0.5f, 5);

    ProcessorHarness fresh (channels, rate, 512);
    const auto expected = fresh.run (input);

    ProcessorHarness used (channels, rate, 512);
    // Fills the chain with louder, different noise, so that any state surviving the release shows
    // up as a difference from the fresh instance.
    used.run (makeNoise (channels, 20000, 0.9f, 6));
    used.processor.releaseResources();
    const auto again = used.run (input);

    // Only the output saturator's filter memory outlives a reset, and only for a few milliseconds.
    float late = 0.0f;
    // Skips the first 1024 samples, about 23 ms at 44.1 kHz and 11 ms at 96 kHz; from there on the
    // outputs must match bit for bit.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 1024; i < 4096; ++i)
            late = std::max (late, std::abs (expected.getSample (ch, i) - again.getSample (ch, i)));
    EXPECT_EQ (late, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, WholeChain, ::testing::ValuesIn (setups), describe);

TEST (NonFiniteInput, OneBadSampleNeverReachesTheOutputAndTheChainRecoversWithinOneBlock)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int channels : { 1, 2 })
        for (float value : bad)
            for (int position : { 0, 200, 511 })
            {
                SCOPED_TRACE (juce::String (channels) + " ch, " + juce::String (value) + " at " + juce::String (position));
                ProcessorHarness h (channels, 48000.0, 512);
                // An undisturbed twin fed the same noise, which gives the loudness to compare
                // with.
                ProcessorHarness clean (channels, 48000.0, 512);

                for (int block = 0; block < 12; ++block)
                {
                    auto input = makeNoise (channels, 512, 0.3f, 100 + block);
                    auto reference = input;
                    // Three ordinary blocks run first, so the filters and delays hold signal when
                    // the bad sample arrives. In stereo it enters the right channel, while the
                    // level is measured on the left.
                    if (block == 3)
                        input.setSample (channels - 1, position, value);

                    h.processBlock (input);
                    clean.processBlock (reference);
                    ASSERT_TRUE (allFinite (input)) << "block " << block;
                    // Recovered: as loud as an undisturbed instance, not stuck in silence.
                    if (block > 4)
                        EXPECT_GT (input.getRMSLevel (0, 0, 512), 0.3f * reference.getRMSLevel (0, 0, 512)) << "block " << block;
                }
            }
}

TEST (NonFiniteInput, TheChainAloneRecoversInTheNextBlock)
{
    EffectChain chain;
    chain.prepare ({ 48000.0, 256, 2 });
    auto settings = testSettings();
    settings.baseCutoff = 500.0f;
    chain.setSettings (settings);
    for (int block = 0; block < 6; ++block)
    {
        auto buffer = makeNoise (2, 256, 0.3f, block);
        // Only the left channel is hit, yet both must be audible again from block 2 on.
        if (block == 1)
            buffer.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
        chain.process (buffer);
        EXPECT_TRUE (allFinite (buffer)) << block;
        if (block >= 2)
        {
            // Without the recovery the filter states stay NaN and the saturator turns everything into silence.
            EXPECT_GT (buffer.getRMSLevel (0, 0, 256), 0.005f) << block;
            EXPECT_GT (buffer.getRMSLevel (1, 0, 256), 0.005f) << block;
        }
    }
}
