#pragma once

#include <cstdint>
#include <cstring>

// True when no sample is NaN or infinite (an exponent of all ones). An integer OR that the
// compiler vectorises, so checking a block costs next to nothing on the ordinary path.
inline bool allFinite (const float* samples, int n) noexcept
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        nonFinite |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
    }
    return nonFinite == 0;
}

// Replaces NaN and infinite samples with silence.
inline void silenceNonFinite (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        if ((bits & 0x7f800000u) == 0x7f800000u)
            samples[i] = 0.0f;
    }
}
