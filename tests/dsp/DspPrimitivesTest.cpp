// The chain's inlined filter and delay line must give exactly what the framework's classes give.
#include "dsp/DelayBuffer.h"
#include "dsp/TptFilter.h"
#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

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
