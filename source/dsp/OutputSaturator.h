#pragma once

#include "dsp/VectorPath.h"

#include <array>

/** Fixed table-driven output saturation: a shelving side path mixed back into the
    input, an asymmetric two-curve waveshaper, two nearly flat tone filters whose
    coefficients are polynomials in the sample rate, and make-up gain. About
    -1.7 dB at ordinary levels; limits at about +0.552 and -0.519. */
class OutputSaturator
{
public:
    static constexpr int curveSize = 200;
    using Curve = std::array<float, curveSize>;

    /** Derives the constants, computes the six sections' coefficients, clears
        their states and restarts the alternating offset. */
    void prepare (double sampleRate) noexcept;

    /** In place, sample by sample, left before right. A null right channel
        processes the left one alone. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** A stereo signal that the stage computes in its first pass instead of reading it: two send
        channels through a lowpass state-variable section (the TPT form, g, h and g + r2 given;
        the states updated), times a level (per sample where `levels` is set), plus two dry
        channels. Fed through the stage beside its own first filter, so that the two recursions
        overlap; the same values as computing the signal first and then processing it. */
    struct Feed
    {
        const float* send[2] {};
        const float* dry[2] {};
        const float* levels = nullptr;
        float level = 1.0f;
        float g = 0.0f, h = 0.0f, gr = 0.0f;
        float z1[2] {}, z2[2] {};
        bool finite = true; // out: every sample of the fed signal was finite
    };

    /** Processes the fed signal into left and right (both required). */
    void process (Feed& feed, float* left, float* right, int numSamples) noexcept;

    /** Clears the filter states, keeping the coefficients and the offset's sign. */
    void clearStates() noexcept;

    /** Moves the alternating offset on as `numSamples` samples would, without
        processing them. */
    void skip (int numSamples) noexcept
    {
        if ((numSamples & 1) != 0)
            core.offset = -core.offset;
    }

    /** Shaper: curve P for c >= 0, minus curve N of |c| when the sign bit is set. */
    static double shape (double c) noexcept;

    /** Odd-symmetric second curve. */
    static double curveT (double v) noexcept;

    static const Curve& positiveCurve() noexcept;
    static const Curve& negativeCurve() noexcept;
    static const Curve& secondCurve() noexcept;

    static constexpr double shaperScale = 142.14300537109375;
    static constexpr double secondCurveScale = 281.47100830078125;

    /** Magnitude beyond which input samples are clamped (NaN becomes 0). Far
        above the clipping point, so only the side filter's memory of absurd
        levels is bounded. */
    static constexpr double inputLimit = 1.0e4;

    /** The widest loop the stage may use; by default the widest this machine
        runs. Every loop gives the same results bit for bit. Takes effect at the
        next prepare. */
    void setVectorPathLimit (VectorPath limit) noexcept { vectorPathLimit = limit; }

    /** The loop the prepared stage runs. */
    VectorPath vectorPath() const noexcept { return path; }

    /** The curves widened to double: the shaper's P and then N (curveSize
        entries each), and the second curve. */
    static const double* shaperRows() noexcept;
    static const double* secondRow() noexcept;

    // One second-order section with its coefficients divided through by a0 once, in prepare,
    // rather than dividing every output: the division sat inside the recursion and set its speed.
    struct Biquad
    {
        double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double process (double x) noexcept
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    /** Everything the per-sample loops read and write; left and right side by side. */
    struct Core
    {
        double drive = 1.0;
        double makeUpGain = 1.0;
        double offset = 1.0e-15;
        Biquad sideFilter[2], toneFilter1[2], toneFilter2[2];
    };

    /** The constants and filter states as they stand between blocks. */
    const Core& getCore() const noexcept { return core; }

private:
    double sampleRate = 44100.0;
    VectorPath vectorPathLimit = VectorPath::avx512;
    VectorPath path = VectorPath::baseline;
    Core core;
};

/** The stereo loop for processors with wider vectors: the side filter over a
    stretch of samples, then the curves for several samples in each vector, then
    the tone filters. The same operations per sample as the baseline loop. */
void runSaturatorAvx2 (OutputSaturator::Core& core, float* left, float* right, int numSamples) noexcept;
void runSaturatorAvx512 (OutputSaturator::Core& core, float* left, float* right, int numSamples) noexcept;
void runFedSaturatorAvx2 (OutputSaturator::Core& core, OutputSaturator::Feed& feed, float* left, float* right,
                          int numSamples) noexcept;
void runFedSaturatorAvx512 (OutputSaturator::Core& core, OutputSaturator::Feed& feed, float* left, float* right,
                            int numSamples) noexcept;
