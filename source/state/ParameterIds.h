#pragma once

// The identifiers of the twenty host-automatable parameters, as hosts, state blocks and preset
// documents know them. Plain C++ with no framework, so that the preset bank's generator writes the
// same names.
namespace ParameterIDs
{
inline constexpr const char* on            = "on";
inline constexpr const char* input         = "input";
inline constexpr const char* mix           = "mix";
inline constexpr const char* output        = "output";
inline constexpr const char* wavesMode     = "wavesMode";
inline constexpr const char* wavesRate     = "wavesRate";
inline constexpr const char* wavesDepth    = "wavesDepth";
inline constexpr const char* wavesFeedback = "wavesFeedback";
inline constexpr const char* wavesSpread   = "wavesSpread";
inline constexpr const char* depth         = "depth";
inline constexpr const char* resonance     = "resonance";
inline constexpr const char* slope         = "slope";
inline constexpr const char* lfoShape      = "lfoShape";
inline constexpr const char* lfoRate       = "lfoRate";
inline constexpr const char* lfoDepth      = "lfoDepth";
inline constexpr const char* spaceMode     = "spaceMode";
inline constexpr const char* preDelay      = "preDelay";
inline constexpr const char* damp          = "damp";
inline constexpr const char* tone          = "tone";
inline constexpr const char* wet           = "wet";
} // namespace ParameterIDs
