// Proves that block processing performs no heap allocation once prepared. Every allocation of the
// process goes through the replaced malloc family of support/AllocationCounter.cpp; it counts only
// while a test's audio call is running on the calling thread.
#include "dsp/BlockFrame.h"
#include "dsp/ColourStage.h"
#include "dsp/OutputSaturator.h"
#include "dsp/SpaceReverb.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

// The frame around the chain, in stretches of every length up to the prepared one, while the
// switch fades, the gains and the mix ramp and the chain's own settings glide.
TEST (RealtimeSafety, BlockFrameDoesNotAllocateAfterPrepare)
{
#if ! BATHYRA_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is replaced by the sanitizer's own allocator in this build";
#else
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        EffectChain chain;
        BlockFrame frame (chain);
        frame.prepare (48000.0, 512, channels, true);

        auto buffer = makeNoise (channels, 512);
        int round = 0;
        for (int n : { 512, 1, 7, 257, 512, 64 })
        {
            const BlockFrame::Controls controls { round % 2 == 0, (float) (round % 5) - 2.0f, (float) -round,
                                                  (float) (100 - 15 * round) };
            auto settings = chain.getSettings();
            settings.wet = (float) (10 * round);
            settings.baseCutoff = 200.0f + 300.0f * (float) round;
            chain.setSettings (settings);
            ++round;

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 0, n);
            CountAllocations counting;
            frame.process (view, channels, channels, controls);
            frame.process (view, channels, channels, controls);
            frame.measureOutput (view, channels);
            EXPECT_EQ (counting.count(), 0) << n << " samples";
        }
    }
#endif
}

// The fixed stages pick their loop when they are prepared, the widest this machine runs. Each of
// the others must be as free of allocation.
TEST (RealtimeSafety, FixedStagesDoNotAllocateOnAnyVectorPath)
{
#if ! BATHYRA_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is replaced by the sanitizer's own allocator in this build";
#else
    for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        ColourStage colour;
        OutputSaturator saturator;
        SpaceReverb reverb; // no AVX-512 loop of its own: its AVX2 one at that limit
        colour.setVectorPathLimit (path);
        saturator.setVectorPathLimit (path);
        reverb.setVectorPathLimit (path);
        colour.prepare (48000.0, 512);
        saturator.prepare (48000.0);
        reverb.prepare (512, 48000.0);
        if (colour.vectorPath() != path || saturator.vectorPath() != path)
            continue; // not run by this processor
        SCOPED_TRACE (vectorPathName (path));

        auto buffer = makeNoise (2, 1024);
        const auto fed = makeNoise (2, 1024, 0.5f, 3);
        OutputSaturator::Feed feed; // a lowpass near 2 kHz at 48 kHz
        for (int c = 0; c < 2; ++c)
            feed.send[c] = feed.dry[c] = fed.getReadPointer (c);
        feed.g = 0.13f, feed.h = 0.8f, feed.gr = 0.13f + 1.41f;
        for (int n : { 512, 1, 7, 130, 1024 }) // 1024: longer than prepared, worked through in pieces
        {
            CountAllocations counting;
            colour.process (buffer.getArrayOfWritePointers(), 2, n);
            colour.process (buffer.getArrayOfWritePointers(), 1, n);
            saturator.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
            saturator.process (buffer.getWritePointer (0), nullptr, n);
            saturator.process (feed, buffer.getWritePointer (0), buffer.getWritePointer (1), n);
            reverb.process (buffer.getArrayOfWritePointers(), 2, n);
            reverb.process (buffer.getArrayOfWritePointers(), 1, n);
            EXPECT_EQ (counting.count(), 0) << n << " samples";
        }
    }
#endif
}
