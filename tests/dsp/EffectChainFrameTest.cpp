#include "dsp/EffectChain.h"
#include "dsp/SampleChecks.h"
#include "support/ChainHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
EffectSettings frameSettings()
{
    auto s = testSettings();
    s.baseCutoff = 900.0f;
    s.tone = 20.0f;
    return s;
}

void prepareChain (EffectChain& chain, int channels, double rate = 48000.0, int block = 512,
                   const EffectSettings& settings = frameSettings())
{
    chain.prepare ({ rate, (juce::uint32) block, (juce::uint32) channels });
    chain.setSettings (settings);
}
} // namespace

// Until it is given settings the chain plays the parameters' defaults, the depth of 80 % as its
// base cutoff.
TEST (EffectChainFrame, SettingsBeforeTheFirstAreTheParameterDefaults)
{
    EffectChain chain;
    const auto& s = chain.getSettings();
    EXPECT_EQ (s.wavesMode, 2);
    EXPECT_EQ (s.wavesRate, 0.4f);
    EXPECT_NEAR (s.baseCutoff, 74.1f, 0.05f);
    EXPECT_EQ (s.slope, 1);
    EXPECT_EQ (s.lfoRate, 0.25f);
    EXPECT_EQ (s.spaceMode, 2);
    EXPECT_EQ (s.tone, 40.0f);
    EXPECT_EQ (s.wet, 35.0f);
    EXPECT_EQ (chain.getSampleRate(), 44100.0);
    EXPECT_EQ (chain.getNumChannels(), 2);
}

TEST (EffectChainFrame, EmptyBlockChangesNothing)
{
    EffectChain a, b;
    prepareChain (a, 2);
    prepareChain (b, 2);

    juce::AudioBuffer<float> empty (2, 0);
    a.process (empty);
    juce::AudioBuffer<float> noChannels (0, 64);
    a.process (noChannels);

    auto x = makeNoise (2, 512), y = x;
    a.process (x);
    b.process (y);
    EXPECT_EQ (maxAbsDifference (x, y), 0.0f); // no phase or state moved
}

TEST (EffectChainFrame, MonoBlockProcessesChannelZero)
{
    EffectChain chain;
    prepareChain (chain, 1);
    auto buffer = makeNoise (1, 512);
    const auto input = buffer;
    chain.process (buffer);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_GT (maxAbsDifference (input, buffer), 1e-3f);
}

TEST (EffectChainFrame, ChannelsBeyondThePreparedCountAreLeftUntouched)
{
    EffectChain chain;
    prepareChain (chain, 2);
    auto buffer = makeNoise (4, 512);
    const auto input = buffer;
    chain.process (buffer);
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
    EXPECT_GT (maxAbsDifference (input, buffer), 1e-3f);
}

// The filters run up to four channels side by side; the same input must give the same output in
// every position, in both groups of an eight-channel chain, with the feedback path (which leaves
// the vector per channel) working.
TEST (EffectChainFrame, ChannelsRunSideBySideStayIndependent)
{
    for (const int slope : { 0, 1, 2 })
    {
        EffectChain chain;
        auto settings = frameSettings();
        settings.slope = slope;
        settings.wavesFeedback = 60.0f;
        settings.resonance = 80.0f;
        prepareChain (chain, 8, 48000.0, 300, settings);

        const auto shared = makeNoise (1, 900, 0.5f, 11);
        auto buffer = makeNoise (8, 900, 0.5f, 12);
        for (const int ch : { 2, 3, 5, 7 })
            buffer.copyFrom (ch, 0, shared, 0, 0, 900);

        for (int start = 0; start < 900; start += 300)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 8, start, 300);
            chain.process (view);
        }

        for (const int ch : { 3, 5, 7 })
            for (int i = 0; i < 900; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), buffer.getSample (2, i)) << "slope " << slope << ", channel " << ch << ", sample " << i;
        EXPECT_GT (std::abs (buffer.getSample (4, 899) - buffer.getSample (2, 899)), 0.0f);
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_TRUE (allFinite (buffer.getReadPointer (ch), 900));
    }
}

TEST (EffectChainFrame, ResetMakesTheNextBlockEqualToTheFirstAfterPrepare)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        EffectChain chain;
        prepareChain (chain, channels, 48000.0, 4096);
        const auto input = makeNoise (channels, 4096, 0.5f, 3);

        auto first = input;
        chain.process (first);
        auto more = makeNoise (channels, 4096, 0.8f, 4);
        chain.process (more);
        chain.process (more);

        chain.reset();
        auto again = input;
        chain.process (again);

        // Only the output saturator's filter memory survives a reset: its difference dies away
        // within the first milliseconds, while every other stage starts from silence again.
        float early = 0.0f, late = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 4096; ++i)
            {
                const float d = std::abs (first.getSample (ch, i) - again.getSample (ch, i));
                (i < 512 ? early : late) = std::max (i < 512 ? early : late, d);
            }
        EXPECT_LT (early, 0.05f);
        EXPECT_EQ (late, 0.0f);
    }
}
