#include "support/ChainHarness.h"

#include <gtest/gtest.h>

namespace
{
// The waves component of the last block: the mix signal less the filtered signal.
void collectWaves (const EffectChain& chain, juce::AudioBuffer<float>& into, int start, int n)
{
    for (int ch = 0; ch < into.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            into.setSample (ch, start + i, chain.getMixSignal().getSample (ch, i) - chain.getFilteredSignal().getSample (ch, i));
}

juce::AudioBuffer<float> wavesOf (ChainHarness& h, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> waves (input.getNumChannels(), input.getNumSamples());
    h.run (input, [&] (int start, int n) { collectWaves (h.chain, waves, start, n); });
    return waves;
}

juce::AudioBuffer<float> impulse (int channels, int n, float level = 1.0f)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    for (int ch = 0; ch < channels; ++ch)
        b.setSample (ch, 0, level);
    return b;
}
} // namespace

TEST (WavesStage, ResonatorRingsAtTheModeFrequency)
{
    const float centres[] = { 50.0f, 150.0f, 350.0f, 600.0f, 600.0f };
    const int modes[] = { 0, 1, 2, 3, 7 };
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE (modes[k]);
        ChainHarness h (1);
        h.settings.wavesMode = modes[k];
        h.settings.wavesDepth = 100.0f;
        h.settings.wavesRate = 0.01f; // the swell barely moves over the measurement
        // Count zero crossings of the response to a tone burst at the centre versus off-centre tones.
        auto level = [&] (double f) {
            ChainHarness t (1);
            t.settings.wavesMode = modes[k];
            t.settings.wavesDepth = 100.0f;
            t.settings.wavesRate = 0.01f;
            const auto w = wavesOf (t, makeSine (1, 24000, f, 48000.0, 0.1f));
            return rms (w.getReadPointer (0) + 12000, 12000);
        };
        const double atCentre = level (centres[k]);
        EXPECT_GT (atCentre, 2.0 * level (centres[k] * 4.0));
        EXPECT_GT (atCentre, 2.0 * level (centres[k] / 4.0));
    }
}

TEST (WavesStage, AmplitudeSwellsBetweenSilenceAndDepth)
{
    ChainHarness h (1);
    h.settings.wavesMode = 2;
    h.settings.wavesDepth = 100.0f;
    h.settings.wavesRate = 2.0f; // one swell per 24000 samples
    const auto w = wavesOf (h, makeSine (1, 48000, 350.0, 48000.0, 0.2f));

    // Peak level in windows across the swell: near zero at its trough (phase 0.75), full at its crest.
    auto windowPeak = [&] (int centre) { return w.getMagnitude (0, centre - 300, 600); };
    const float crest = windowPeak (24000 + 6000);
    const float trough = windowPeak (24000 + 18000);
    EXPECT_GT (crest, 0.1f);
    EXPECT_LT (trough, crest * 0.02f);

    ChainHarness silent (1);
    silent.settings.wavesDepth = 0.0f;
    const auto none = wavesOf (silent, makeSine (1, 4800, 350.0, 48000.0, 0.2f));
    EXPECT_EQ (none.getMagnitude (0, 0, 4800), 0.0f);
}

TEST (WavesStage, FullFeedbackStaysBoundedAndNoFeedbackDecays)
{
    for (float feedback : { 0.0f, 100.0f, 250.0f /* clamped to the maximum */ })
    {
        SCOPED_TRACE (feedback);
        ChainHarness h (1);
        h.settings.wavesMode = 1;
        h.settings.wavesDepth = 100.0f;
        h.settings.wavesFeedback = feedback;
        auto input = makeNoise (1, 48000 * 3, 1.0f);
        input.clear (0, 48000, 96000); // one second of full-scale noise, then silence
        const auto w = wavesOf (h, input);
        EXPECT_TRUE (allFinite (w));
        // The resonator's input is the feedback term (at most 0.95) plus the input; its bandpass
        // peak gain is 2, so the component stays within 2 x (0.95 + 1).
        EXPECT_LT (w.getMagnitude (0, 0, w.getNumSamples()), 3.9f);
        const float tail = w.getMagnitude (0, 48000 * 2 + 24000, 24000);
        if (feedback == 0.0f)
            EXPECT_LT (tail, 1e-6f);
        else
            EXPECT_GT (tail, 0.01f); // self-sustained by the saturated feedback loop
    }
}

TEST (WavesStage, SpreadAtFullWidthMixesAHighpassedMidDelayed8point5ms)
{
    const int n = 9600;
    auto mono = makeNoise (1, n, 0.5f, 11);
    juce::AudioBuffer<float> stereo (2, n);
    stereo.copyFrom (0, 0, mono, 0, 0, n);
    stereo.copyFrom (1, 0, mono, 0, 0, n);

    auto setUp = [] (ChainHarness& h, float spread) {
        h.settings.wavesMode = 2;
        h.settings.wavesDepth = 80.0f;
        h.settings.wavesSpread = spread;
    };
    ChainHarness narrow (2), wide (2);
    setUp (narrow, 0.0f);
    setUp (wide, 100.0f);
    const auto direct = wavesOf (narrow, stereo);
    const auto spread = wavesOf (wide, stereo);

    // Unspread, identical inputs give identical waves; spread, left + right keeps 0.75 of them and
    // left - right is the delayed side signal d, added to the left and subtracted from the right.
    const int delay = (int) std::lround ((0.5 * 0.013 + 0.002) * 48000.0); // 408 samples
    juce::dsp::StateVariableTPTFilter<float> highpass;
    highpass.prepare ({ 48000.0, 512, 1 });
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (120.0f);

    std::vector<float> mids;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (direct.getSample (0, i), direct.getSample (1, i));
        const float w = direct.getSample (0, i);
        mids.push_back (highpass.processSample (0, w));
        EXPECT_NEAR (spread.getSample (0, i) + spread.getSample (1, i), 2.0f * 0.75f * w, 1e-5f);
        const float side = 0.5f * (spread.getSample (0, i) - spread.getSample (1, i));
        const float expectedSide = i >= delay ? 0.5f * mids[(size_t) (i - delay)] : 0.0f;
        EXPECT_NEAR (side, expectedSide, 1e-5f) << i;
    }
}

TEST (WavesStage, SpreadIsSkippedForMonoAndBelowTheThreshold)
{
    const auto input = makeNoise (2, 4800, 0.5f);
    juce::AudioBuffer<float> same (2, 4800);
    same.copyFrom (0, 0, input, 0, 0, 4800);
    same.copyFrom (1, 0, input, 0, 0, 4800);
    ChainHarness h (2);
    h.settings.wavesSpread = 0.01f;
    const auto w = wavesOf (h, same);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (w.getSample (0, i), w.getSample (1, i));

    ChainHarness mono (1);
    mono.settings.wavesSpread = 100.0f;
    const auto m = wavesOf (mono, makeNoise (1, 4800, 0.5f));
    EXPECT_TRUE (allFinite (m));
}
