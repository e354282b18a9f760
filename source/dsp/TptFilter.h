#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

// The framework's topology-preserving-transform state-variable filter (juce::dsp::
// StateVariableTPTFilter<float>) with identical arithmetic, inlined, with fixed per-channel state
// and with its tuning separable from the state so that several filters can share one tangent.
template <int MaxChannels>
class TptFilter
{
public:
    enum class Output
    {
        lowpass,
        bandpass,
        highpass
    };

    struct Tuning
    {
        float g = 0.0f, h = 0.0f, r2 = 0.0f;
    };

    // g = tan(pi * cutoff / rate) in double, stored in float, as the framework computes it.
    static float tangent (float cutoff, double sampleRate) noexcept
    {
        return (float) std::tan (juce::MathConstants<double>::pi * (double) cutoff / sampleRate);
    }

    static float damping (float resonance) noexcept { return (float) (1.0 / resonance); }

    // For a damping r2 = damping (resonance), computed once where the resonance stays put.
    static Tuning tuneWithDamping (float g, float r2) noexcept
    {
        return { g, (float) (1.0 / (1.0 + r2 * g + g * g)), r2 };
    }

    static Tuning tune (float g, float resonance) noexcept { return tuneWithDamping (g, damping (resonance)); }

    void setTuning (float cutoff, float resonance, double sampleRate) noexcept
    {
        tuning = tune (tangent (cutoff, sampleRate), resonance);
    }

    // One step on a state pair (z1, z2), for any type with float arithmetic (a float, or a vector of
    // channels that all take the same operations); gr is g + r2.
    template <Output output, typename T>
    static T step (T x, T& z1, T& z2, T g, T h, T gr) noexcept
    {
        const T yHP = h * (x - z1 * gr - z2);
        const T yBP = yHP * g + z1;
        z1 = yHP * g + yBP;
        const T yLP = yBP * g + z2;
        z2 = yBP * g + yLP;

        if constexpr (output == Output::lowpass)
            return yLP;
        else if constexpr (output == Output::bandpass)
            return yBP;
        else
            return yHP;
    }

    template <Output output>
    float process (int channel, float x, const Tuning& t) noexcept
    {
        return step<output> (x, s1[(size_t) channel], s2[(size_t) channel], t.g, t.h, t.g + t.r2);
    }

    template <Output output>
    float process (int channel, float x) noexcept
    {
        return process<output> (channel, x, tuning);
    }

    void reset() noexcept
    {
        s1.fill (0.0f);
        s2.fill (0.0f);
    }

    // The state pair of one channel, for code that runs several channels side by side.
    float& state1 (int channel) noexcept { return s1[(size_t) channel]; }
    float& state2 (int channel) noexcept { return s2[(size_t) channel]; }

    Tuning tuning;

private:
    std::array<float, MaxChannels> s1 {}, s2 {};
};
