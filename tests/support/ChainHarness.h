#pragma once

#include "dsp/EffectChain.h"
#include "support/Signals.h"

#include <complex>

// An effect chain prepared on its own, with its settings set directly (as the processor's push would).
struct ChainHarness
{
    explicit ChainHarness (int channels = 2, double sampleRate = 48000.0, int blockSize = 512)
        : rate (sampleRate), block (blockSize)
    {
        chain.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
    }

    // Processes `input` in blocks, calling `perBlock` after each block with the block's start.
    template <typename PerBlock>
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, PerBlock&& perBlock)
    {
        juce::AudioBuffer<float> output (input);
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = std::min (block, output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            chain.process (view);
            perBlock (start, n);
        }
        return output;
    }

    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        return run (input, [] (int, int) {});
    }

    double rate;
    int block;
    EffectChain chain;
};

// Magnitude of an analogue prototype bilinear-mapped with prewarping at the cutoff, as the TPT
// state-variable filter realises it: lowpass 1 / (s^2 + s/Q + 1) at s = j tan(pi f / fs) / tan(pi fc / fs).
inline double tptLowpassMagnitude (double f, double fc, double q, double fs)
{
    const double w = std::tan (juce::MathConstants<double>::pi * f / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs);
    return 1.0 / std::abs (std::complex<double> (1.0 - w * w, w / q));
}

inline double rms (const float* data, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * data[i];
    return std::sqrt (sum / std::max (1, n));
}
