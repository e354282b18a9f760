/*
 * Builds deterministic test buffers and reduces whole buffers to one number or verdict a test can
 * check. The generators return new buffers, and the measurements only read theirs. Nothing is
 * shared between calls, so equal arguments give equal results.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Test signals and comparisons of whole buffers.
inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float level = 0.5f, juce::int64 seed = 7)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    // One generator fills the channels in turn, so they differ from each other, and a new length
    // also changes every channel after the first. A draw of 0.25 at level 0.5 becomes -0.25.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);
    return buffer;
}

inline juce::AudioBuffer<float> makeConstant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);
    return buffer;
}

inline juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double sampleRate, float level)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return buffer;
}

// The signal delayed by `samples` (silence before it), as long as the original.
inline juce::AudioBuffer<float> delayedBy (const juce::AudioBuffer<float>& signal, int samples)
{
    juce::AudioBuffer<float> delayed (signal.getNumChannels(), signal.getNumSamples());
    // A new AudioBuffer's samples are not initialised, so the silence has to be written. Delaying
    // 10 samples by 3 then copies 7 to positions 3 to 9; a delay of the full length or more leaves
    // only silence.
    delayed.clear();
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        if (samples < signal.getNumSamples())
            delayed.copyFrom (ch, samples, signal, ch, 0, signal.getNumSamples() - samples);
    return delayed;
}

// Largest change from one sample to the next within [from, to) of one channel.
inline float largestStep (const juce::AudioBuffer<float>& signal, int channel, int from, int to)
{
    float worst = 0.0f;
    // Sample 0 has no predecessor, hence the 1. A later start includes the step into the range:
    // from 100 compares samples 100 and 99.
    for (int i = std::max (1, from); i < std::min (to, signal.getNumSamples()); ++i)
        worst = std::max (worst, std::abs (signal.getSample (channel, i) - signal.getSample (channel, i - 1)));
    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Only the channels and samples both buffers have are compared, so a difference in size does
    // not show in the result.
    float worst = 0.0f;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}
