#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Per-channel delay line with linear interpolation, giving the same values as the framework's
// juce::dsp::DelayLine (push, then pop at the set delay) on a power-of-two ring addressed with a mask.
class DelayBuffer
{
public:
    // `blockRoom`: the longest block the whole-block operations below are given.
    void prepare (int channels, int maximumDelayInSamples, int blockRoom = 0)
    {
        maxDelay = juce::jmax (0, maximumDelayInSamples);
        size = (int) juce::nextPowerOfTwo (maxDelay + 2 + juce::jmax (0, blockRoom));
        mask = size - 1;
        buffer.assign ((size_t) (channels * size), 0.0f);
        numChannels = channels;
        writePosition.assign ((size_t) channels, 0);
        reset();
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        std::fill (writePosition.begin(), writePosition.end(), 0);
    }

    int getMaximumDelayInSamples() const noexcept { return maxDelay; }

    void setDelay (float delayInSamples) noexcept
    {
        const float delay = juce::jlimit (0.0f, (float) maxDelay, delayInSamples);
        delayInt = (int) std::floor (delay);
        delayFrac = delay - (float) delayInt;
    }

    // Writes x and returns the value `delay` samples old (0 gives x itself).
    float pushAndPop (int channel, float x) noexcept
    {
        float* line = buffer.data() + channel * size;
        auto& position = writePosition[(size_t) channel];
        line[position] = x;
        const float value1 = line[(position + delayInt) & mask];
        const float value2 = line[(position + delayInt + 1) & mask];
        position = (position + mask) & mask;
        return value1 + delayFrac * (value2 - value1);
    }

    // Writes x and returns a mix of two whole-sample delays: the one `delayA` samples old, moving
    // towards the one `delayB` samples old by `weightB` (0 gives the first, 1 the second). Both are
    // clamped to the maximum delay; the set delay is not changed.
    float pushAndPopCrossfade (int channel, float x, int delayA, int delayB, float weightB) noexcept
    {
        float* line = buffer.data() + channel * size;
        auto& position = writePosition[(size_t) channel];
        line[position] = x;
        const float a = line[(position + juce::jlimit (0, maxDelay, delayA)) & mask];
        const float b = line[(position + juce::jlimit (0, maxDelay, delayB)) & mask];
        position = (position + mask) & mask;
        return a + weightB * (b - a);
    }

    // A whole block in place at the set delay: the values pushAndPop gives sample by sample. The
    // block is written first and read after, which the room asked for in prepare keeps apart from
    // the oldest values still to be read.
    void pushAndPopBlock (int channel, float* data, int n) noexcept
    {
        const int position = writeBlock (channel, data, n);
        if (delayInt == 0 && delayFrac == 0.0f)
            return; // no delay: each sample would be read back from where it was just written
        const float* line = buffer.data() + channel * size;
        const float frac = delayFrac;
        forEachDescending (position + delayInt, n, [&] (int i, int at) { data[i] = line[at]; });
        if (frac != 0.0f)
            forEachDescending (position + delayInt + 1, n,
                               [&] (int i, int at) { data[i] = data[i] + frac * (line[at] - data[i]); });
    }

    // The same with a delay per sample: the values of setDelay (delays[i]) and pushAndPop sample by
    // sample; the last sample's delay stays set.
    void pushAndPopBlock (int channel, float* data, int n, const float* delays) noexcept
    {
        const int position = writeBlock (channel, data, n);
        const float* line = buffer.data() + channel * size;
        for (int i = 0; i < n; ++i)
        {
            setDelay (delays[i]);
            const int at = position - i + delayInt;
            const float value1 = line[at & mask];
            const float value2 = line[(at + 1) & mask];
            data[i] = value1 + delayFrac * (value2 - value1);
        }
    }

    // The same for pushAndPopCrossfade, with a weight per sample.
    void pushAndPopCrossfadeBlock (int channel, float* data, int n, int delayA, int delayB, const float* weightsB) noexcept
    {
        const int position = writeBlock (channel, data, n);
        const float* line = buffer.data() + channel * size;
        const int a = juce::jlimit (0, maxDelay, delayA), b = juce::jlimit (0, maxDelay, delayB);
        forEachDescending (position + a, n, [&] (int i, int at) { data[i] = line[at]; });
        forEachDescending (position + b, n, [&] (int i, int at) { data[i] = data[i] + weightsB[i] * (line[at] - data[i]); });
    }

    // Largest magnitude among the values a read can still reach.
    float peakMagnitude() const noexcept
    {
        float peak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* line = buffer.data() + ch * size;
            const int position = writePosition[(size_t) ch];
            for (int d = 1; d <= maxDelay + 1; ++d)
                peak = juce::jmax (peak, std::abs (line[(position + d) & mask]));
        }
        return peak;
    }

private:
    // Calls fn (i, (start - i) & mask) for i = 0 .. n - 1, in at most three unmasked runs.
    template <typename Fn>
    void forEachDescending (int start, int n, Fn&& fn) const noexcept
    {
        int at = start & mask;
        for (int i = 0; i < n;)
        {
            const int run = std::min (n - i, at + 1);
            for (int k = 0; k < run; ++k)
                fn (i + k, at - k);
            i += run;
            at = mask;
        }
    }

    // Writes the block where pushAndPop would have put it and moves on; returns the first position.
    int writeBlock (int channel, const float* data, int n) noexcept
    {
        float* line = buffer.data() + channel * size;
        auto& position = writePosition[(size_t) channel];
        const int first = position;
        forEachDescending (first, n, [&] (int i, int at) { line[at] = data[i]; });
        position = (first - n) & mask;
        return first;
    }

    std::vector<float> buffer;
    std::vector<int> writePosition;
    int numChannels = 0, size = 0, mask = 0, maxDelay = 0, delayInt = 0;
    float delayFrac = 0.0f;
};
