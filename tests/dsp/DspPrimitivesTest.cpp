// The chain's inlined filter and delay line must give exactly what the framework's classes give.
#include "dsp/DelayBuffer.h"
#include "dsp/PhaseSteps.h"
#include "dsp/SpaceReverb.h"
#include "dsp/TptFilter.h"
#include "dsp/VectorPath.h"
#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

TEST (DspPrimitives, TptFilterMatchesTheFrameworkFilterForEveryOutputUnderASweep)
{
    using Framework = juce::dsp::StateVariableTPTFilter<float>;
    using Ours = TptFilter<2>;
    const struct
    {
        Framework::Type type;
        Ours::Output output;
    } outputs[] = { { Framework::Type::lowpass, Ours::Output::lowpass },
                    { Framework::Type::bandpass, Ours::Output::bandpass },
                    { Framework::Type::highpass, Ours::Output::highpass } };

    const auto input = makeNoise (2, 4000, 0.7f);
    for (double rate : { 44100.0, 96000.0 })
        for (float resonance : { 0.70710677f, 2.0f, 4.5f })
            for (const auto& o : outputs)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, Q " + juce::String (resonance) + ", output " + juce::String ((int) o.output));
                Framework reference;
                reference.prepare ({ rate, 512, 2 });
                reference.setType (o.type);
                reference.setResonance (resonance);
                Ours ours;

                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    const float cutoff = 20.0f * std::pow (1000.0f, (float) i / (float) input.getNumSamples());
                    reference.setCutoffFrequency (cutoff);
                    ours.setTuning (cutoff, resonance, rate);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float x = input.getSample (ch, i);
                        float y = 0.0f;
                        switch (o.output)
                        {
                            case Ours::Output::lowpass: y = ours.process<Ours::Output::lowpass> (ch, x); break;
                            case Ours::Output::bandpass: y = ours.process<Ours::Output::bandpass> (ch, x); break;
                            case Ours::Output::highpass: y = ours.process<Ours::Output::highpass> (ch, x); break;
                        }
                        ASSERT_EQ (y, reference.processSample (ch, x)) << "sample " << i;
                    }
                }
            }
}

TEST (DspPrimitives, DelayBufferMatchesTheFrameworkDelayLine)
{
    const auto input = makeNoise (2, 3000, 0.7f);
    for (float delay : { 0.0f, 1.0f, 37.0f, 12.25f, 96.5f, 5000.0f /* beyond the maximum: clamped */ })
    {
        SCOPED_TRACE (delay);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference;
        reference.setMaximumDelayInSamples (4 + 960);
        reference.prepare ({ 48000.0, 512, 2 });
        reference.setDelay (delay);

        DelayBuffer ours;
        ours.prepare (2, 4 + 960);
        ours.setDelay (delay);
        EXPECT_EQ (ours.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples());

        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                reference.pushSample (ch, input.getSample (ch, i));
                ASSERT_EQ (ours.pushAndPop (ch, input.getSample (ch, i)), reference.popSample (ch)) << "sample " << i;
            }
    }
}

// The whole-block forms (the block written first, read after) give what pushAndPop gives sample by
// sample: at a fixed delay (fractional, whole, none), with a delay per sample (moving through fractions, down to 0 and past
// the maximum) and crossfading between two whole delays, over blocks of odd lengths up to the room
// asked for, with the ring wrapping many times.
TEST (DspPrimitives, DelayBufferBlocksMatchSampleBySample)
{
    constexpr int maxDelay = 4 + 960, room = 300, length = 6000;
    const auto input = makeNoise (1, length, 0.7f);
    std::vector<float> delays ((size_t) length), weights ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        delays[(size_t) i] = (float) maxDelay * 1.2f * (0.5f + 0.5f * std::sin ((float) i * 0.0031f)) - 30.0f;
        weights[(size_t) i] = (float) (i % 97) / 96.0f;
    }

    enum class Form
    {
        fixed,
        moving,
        crossfade
    };
    const struct
    {
        Form form;
        float delay; // set before the first block
    } cases[] = { { Form::fixed, 96.25f }, { Form::fixed, 0.0f }, { Form::fixed, 5.0f }, { Form::moving, 96.25f },
                  { Form::crossfade, 0.0f } };
    for (const auto& c : cases)
        for (const int block : { 1, 7, 64, 299, 300 })
        {
            const Form form = c.form;
            SCOPED_TRACE ("form " + juce::String ((int) form) + ", delay " + juce::String (c.delay) + ", blocks of "
                          + juce::String (block));
            DelayBuffer single, blocks;
            single.prepare (1, maxDelay, room);
            blocks.prepare (1, maxDelay, room);
            single.setDelay (c.delay);
            blocks.setDelay (c.delay);

            std::vector<float> data ((size_t) block);
            for (int start = 0; start < length; start += block)
            {
                const int n = std::min (block, length - start);
                std::copy_n (input.getReadPointer (0) + start, n, data.begin());
                const int delayA = 3 + start % 500, delayB = maxDelay + 10 - start % 700;
                if (form == Form::fixed)
                    blocks.pushAndPopBlock (0, data.data(), n);
                else if (form == Form::moving)
                    blocks.pushAndPopBlock (0, data.data(), n, delays.data() + start);
                else
                    blocks.pushAndPopCrossfadeBlock (0, data.data(), n, delayA, delayB, weights.data() + start);

                for (int i = 0; i < n; ++i)
                {
                    const float x = input.getSample (0, start + i);
                    float expected = 0.0f;
                    if (form == Form::crossfade)
                        expected = single.pushAndPopCrossfade (0, x, delayA, delayB, weights[(size_t) (start + i)]);
                    else
                    {
                        if (form == Form::moving)
                            single.setDelay (delays[(size_t) (start + i)]);
                        expected = single.pushAndPop (0, x);
                    }
                    ASSERT_EQ (data[(size_t) i], expected) << "sample " << start + i;
                }
            }
            // The moving form leaves its last delay set, and every form leaves the line's history
            // as the single steps do.
            const float probe = 0.25f;
            ASSERT_EQ (blocks.pushAndPop (0, probe), single.pushAndPop (0, probe));
            single.setDelay (37.5f);
            blocks.setDelay (37.5f);
            ASSERT_EQ (blocks.pushAndPop (0, probe), single.pushAndPop (0, probe));
            ASSERT_EQ (blocks.peakMagnitude(), single.peakMagnitude());
        }
}

// The chain steps its LFO and waves phases many samples at a time (recording each sample's phase
// while it runs, not while idle); they must land on the very floats, and wrap (drawing the LFO's
// random levels) at the very steps, that sample-by-sample stepping gives: rates from far below to far above audio, binade edges, increments that round to
// a tie in some binade (their steps then depend on the phase's last bit), increments lost in the
// rounding, and increments outside the stepped range.
TEST (DspPrimitives, PhaseStepsInRunsMatchSingleSteps)
{
    const float increments[] = { (float) (0.01 / 48000.0), (float) (0.5 / 44100.0), (float) (7.3 / 48000.0),
                                 (float) (20.0 / 96000.0), (float) (1000.0 / 48000.0), 1.0f / 3.0f, 0.49f,
                                 0x3p-25f, 0x3p-27f, 0x5p-30f, 0x1p-25f, 1.0e-12f, 0.0f, 0.5f, 0.75f, -0.001f };
    const float starts[] = { 0.0f, 1.0e-7f, 0x1p-61f, 0.3f, 0.5f, 0.999999f, std::nextafter (1.0f, 0.0f) };
    const int counts[] = { 1, 7, 512, 4096, 48000 * 5 };
    const auto bits = [] (float x)
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    for (float increment : increments)
        for (float start : starts)
            for (int count : counts)
            {
                float literal = start;
                std::vector<int> literalWraps;
                std::vector<float> literalBefore ((size_t) count);
                for (int i = 0; i < count; ++i)
                {
                    literalBefore[(size_t) i] = literal;
                    float next = literal + increment;
                    if (next >= 1.0f)
                        next -= 1.0f;
                    if (literal > next)
                        literalWraps.push_back (i);
                    literal = next;
                }

                float stepped = start;
                int wraps = 0;
                stepPhase (stepped, increment, count, [&] { ++wraps; });
                // The middle wrap must come on its very step: all before it in the first `at` steps.
                bool wrapsMatch = wraps == (int) literalWraps.size();
                if (wrapsMatch && ! literalWraps.empty())
                {
                    const int at = literalWraps[literalWraps.size() / 2];
                    float before = start;
                    int early = 0;
                    stepPhase (before, increment, at, [&] { ++early; });
                    float after = before;
                    int onTheStep = 0;
                    stepPhase (after, increment, 1, [&] { ++onTheStep; });
                    wrapsMatch = early == (int) (literalWraps.size() / 2) && onTheStep == 1;
                }
                ASSERT_EQ (bits (stepped), bits (literal))
                    << "increment " << increment << ", start " << start << ", " << count << " steps";
                ASSERT_TRUE (wrapsMatch) << "increment " << increment << ", start " << start << ", " << count << " steps";

                // Recorded: every step's phase before it, the same end and the same wraps.
                float recording = start;
                int recordedWraps = 0;
                std::vector<float> before ((size_t) count, -1.0f);
                stepPhase (recording, increment, count, [&] { ++recordedWraps; }, before.data());
                ASSERT_EQ (bits (recording), bits (literal));
                ASSERT_EQ (recordedWraps, (int) literalWraps.size());
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ (bits (before[(size_t) i]), bits (literalBefore[(size_t) i]))
                        << "increment " << increment << ", start " << start << ", step " << i << " of " << count;
            }
}

// A build without the vector loops (BATHYRA_VECTOR_PATHS off) has no wider loop to offer: asked for
// any, every stage runs its baseline.
TEST (DspPrimitives, VectorPathChoiceOffersOnlyTheLoopsTheBuildHas)
{
    if (BATHYRA_VECTOR_PATHS)
        GTEST_SKIP() << "built with the vector loops";
    EXPECT_EQ (BATHYRA_SSE2, 0);
    EXPECT_EQ (widestVectorPath(), VectorPath::baseline);
    for (const auto limit : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        EXPECT_EQ (chooseVectorPath (limit), VectorPath::baseline) << vectorPathName (limit);
        SpaceReverb reverb;
        reverb.setVectorPathLimit (limit);
        reverb.prepare (64, 48000.0);
        EXPECT_EQ (reverb.vectorPath(), VectorPath::baseline) << vectorPathName (limit);
    }
}
