#pragma once

#include <algorithm>
#include <vector>

// Delays each channel by a fixed whole number of samples, block by block. The storage is sized in
// prepare; processing only copies.
class FixedDelay
{
public:
    void prepare (int channels, int delaySamples, int maximumBlockSize)
    {
        numChannels = std::max (1, channels);
        delay = std::max (0, delaySamples);
        capacity = std::max (1, maximumBlockSize);
        storage.assign ((size_t) (numChannels * (delay + capacity)), 0.0f);
    }

    void reset() noexcept { std::fill (storage.begin(), storage.end(), 0.0f); }

    int getDelay() const noexcept { return delay; }

    // Writes `in` delayed by the delay into `out` (which must not overlap it): the first samples
    // come from the end of the channel's previous block. Up to the prepared block size.
    void process (int channel, const float* in, float* out, int numSamples) noexcept
    {
        if (channel < 0 || channel >= numChannels || numSamples < 1)
            return;
        const int n = std::min (numSamples, capacity);
        float* line = storage.data() + (size_t) (channel * (delay + capacity));
        std::copy (in, in + n, line + delay);
        std::copy (line, line + n, out);
        std::copy (line + n, line + n + delay, line);
    }

private:
    std::vector<float> storage; // per channel: the last `delay` samples, then room for a block
    int numChannels = 1, delay = 0, capacity = 1;
};
