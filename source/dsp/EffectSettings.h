#pragma once

#include "dsp/ParameterDefaults.h"

#include <cmath>

// The ranges of the float parameters, in their own units: start, end, step and skew (the exponent
// of the framework's normalisable range; below 1 gives the low end more of the travel). Plain C++,
// like the defaults, taken by the parameter layout.
struct ParameterRange
{
    float start, end, interval, skew;
};

namespace ParameterRanges
{
inline constexpr ParameterRange level { -24.0f, 24.0f, 0.01f, 1.0f };   // input and output, dB
inline constexpr ParameterRange percent { 0.0f, 100.0f, 0.01f, 1.0f };  // the mix and the amounts
inline constexpr ParameterRange rate { 0.01f, 20.0f, 0.001f, 0.3f };    // the waves and the LFO, Hz
inline constexpr ParameterRange preDelay { 0.0f, 250.0f, 0.1f, 1.0f };  // ms
inline constexpr ParameterRange tone { -100.0f, 100.0f, 0.01f, 1.0f };  // dark to bright, %
} // namespace ParameterRanges

/*  What the effect chain plays with, for a block: the sixteen sound parameters in their own units
    (a choice by its index), except that the filter's depth is given as the base cutoff it maps to.
    A default-made value is the parameters' defaults. The processor fills one from the parameters
    once per block on the audio thread (EffectChain::setSettings); other callers of the chain set
    theirs the same way, on the thread that runs the chain.
*/
struct EffectSettings
{
    // The filter's base cutoff for a depth in percent: 14 kHz at 0 %, falling by equal ratios to
    // 20 Hz at 100 %.
    static float baseCutoffForDepth (float depthPercent) noexcept
    {
        return 14000.0f * std::pow (0.0014285714f, depthPercent * 0.01f);
    }

    int wavesMode = ParameterDefaults::wavesMode;
    float wavesRate = ParameterDefaults::wavesRate;
    float wavesDepth = ParameterDefaults::wavesDepth;
    float wavesFeedback = ParameterDefaults::wavesFeedback;
    float wavesSpread = ParameterDefaults::wavesSpread;
    float baseCutoff = baseCutoffForDepth (ParameterDefaults::depth); // Hz
    float resonance = ParameterDefaults::resonance;
    int slope = ParameterDefaults::slope;
    int lfoShape = ParameterDefaults::lfoShape;
    float lfoRate = ParameterDefaults::lfoRate;
    float lfoDepth = ParameterDefaults::lfoDepth;
    int spaceMode = ParameterDefaults::spaceMode;
    float preDelay = ParameterDefaults::preDelay;
    float damp = ParameterDefaults::damp;
    float tone = ParameterDefaults::tone;
    float wet = ParameterDefaults::wet;
};
