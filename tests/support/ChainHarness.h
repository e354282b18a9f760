#pragma once

#include "dsp/EffectChain.h"
#include "support/Signals.h"

#include <complex>

// The settings the chain's tests start from unless they say otherwise (and that the kept renders
// were made with): the parameters' defaults, but with the deep waves at 1 Hz, the cutoff at 600 Hz,
// the LFO at 0.5 Hz and the tone neutral.
inline EffectSettings testSettings()
{
    EffectSettings s;
    s.wavesMode = 0;
    s.wavesRate = 1.0f;
    s.baseCutoff = 600.0f;
    s.lfoRate = 0.5f;
    s.tone = 0.0f;
    return s;
}

// An effect chain prepared on its own, given `settings` before every block (as the processor does).
struct ChainHarness
{
    explicit ChainHarness (int channels = 2, double sampleRate = 48000.0, int blockSize = 512)
        : rate (sampleRate), block (blockSize)
    {
        chain.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
    }

    // Processes `input` in blocks, calling `perBlock` after each block with the block's start (a
    // change it makes to `settings` takes effect from the next block).
    template <typename PerBlock>
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, PerBlock&& perBlock)
    {
        juce::AudioBuffer<float> output (input);
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = std::min (block, output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            chain.setSettings (settings);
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
    EffectSettings settings = testSettings();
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
