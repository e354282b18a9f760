#pragma once

// Each parameter's default, in its own units (a choice by its index, the switch as on or off): the
// one list that the parameter layout, the factory preset bank's generator and the effect chain's
// settings (EffectSettings.h) take. Plain C++ with no framework, so that the generator can include it.
namespace ParameterDefaults
{
inline constexpr bool on = true;
inline constexpr float input = 0.0f;     // dB
inline constexpr float mix = 100.0f;     // %
inline constexpr float output = 0.0f;    // dB
inline constexpr int wavesMode = 2;      // Medium
inline constexpr float wavesRate = 0.4f; // Hz
inline constexpr float wavesDepth = 50.0f;
inline constexpr float wavesFeedback = 0.0f;
inline constexpr float wavesSpread = 50.0f;
inline constexpr float depth = 80.0f;
inline constexpr float resonance = 30.0f;
inline constexpr int slope = 1;         // 24 dB/oct
inline constexpr int lfoShape = 0;      // Sine
inline constexpr float lfoRate = 0.25f; // Hz
inline constexpr float lfoDepth = 50.0f;
inline constexpr int spaceMode = 2;     // Medium
inline constexpr float preDelay = 0.0f; // ms
inline constexpr float damp = 50.0f;
inline constexpr float tone = 40.0f;
inline constexpr float wet = 35.0f;
} // namespace ParameterDefaults
