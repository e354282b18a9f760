#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Per-channel delay line with linear interpolation, giving the same values as the framework's
// juce::dsp::DelayLine (push, then pop at the set delay) on a power-of-two ring addressed with a mask.
class DelayBuffer
{
public:
    void prepare (int channels, int maximumDelayInSamples)
    {
        maxDelay = juce::jmax (0, maximumDelayInSamples);
        size = (int) juce::nextPowerOfTwo (maxDelay + 2);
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

private:
    std::vector<float> buffer;
    std::vector<int> writePosition;
    int numChannels = 0, size = 0, mask = 0, maxDelay = 0, delayInt = 0;
    float delayFrac = 0.0f;
};
