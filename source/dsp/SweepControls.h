#pragma once

#include "dsp/VectorPath.h"

#include <cstdint>
#include <cstring>

/** The per-sample control values of the filter cascade and the waves
    resonator, for a stretch of samples: the LFO's sine, the swept cutoff
    2^(lfo x excursion) x base clamped to [20 Hz, ceiling], each cascade
    stage's tuning (tangent and gain) for it, and the waves amplitude
    (sin x 0.5 + 0.5) x depth.

    The LFO's sine, the power and the tangent are evaluated in double
    precision by polynomials (the tangent by a ratio of two) good to 5e-10 of
    the value, in loops the compiler turns into vector code, and rounded to
    float where the chain used to round the library's results: those values
    are the library functions' up to their last-place rounding. The waves
    sine, which feeds no tangent, is evaluated in single precision, within
    2.25 float units in the last place of the true sine. Where the cutoff
    holds over the stretch (no glide, and a held LFO level or no excursion),
    its tuning is computed once. Every vector path gives the same bits (its
    files are built without fused multiply-adds). */
struct SweepControls
{
    // In: per sample, the LFO's phase (sine shape) or its value (every other shape);
    // the waves sine's phase; and the base cutoff when it glides (else `baseCutoff`).
    const float* lfo = nullptr;
    bool lfoIsSinePhase = true;
    const float* wavesPhase = nullptr;
    const float* gliding = nullptr;
    float baseCutoff = 600.0f;
    float excursion = 0.0f;   // octaves at full LFO swing
    float ceiling = 20000.0f; // highest cutoff, Hz
    double sampleRate = 44100.0;
    float butterworthDamping = 1.0f, resonantDamping = 1.0f;
    float amplitudeDepth = 0.0f;

    // Out, per sample: tangent g, the stage gains h for the two dampings, the waves amplitude.
    float* tangent = nullptr;
    float* butterworthGain = nullptr;
    float* resonantGain = nullptr;
    float* amplitude = nullptr;
    float lastCutoff = 0.0f; // the cutoff of the stretch's last sample
};

/** Fills the outputs of `controls` for n samples (n >= 1) with the widest loop
    the path allows. */
void runSweepControls (VectorPath path, SweepControls& controls, int n) noexcept;

void runSweepControlsBaseline (SweepControls& controls, int n) noexcept;
void runSweepControlsAvx2 (SweepControls& controls, int n) noexcept;
void runSweepControlsAvx512 (SweepControls& controls, int n) noexcept;
