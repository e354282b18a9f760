#pragma once

#include "dsp/VectorPath.h"

#include <cmath>
#include <vector>

/** Fixed analog-style tint for the filtered signal: broad low lift, gentle top
    rolloff through a 2x oversampled lowpass and halfband decimator, -8 dB high
    shelf, 2 Hz DC blocker and a soft asymmetric clipper run at twice the rate.
    No controls; only the sample rate changes the coefficients. */
class ColourStage
{
public:
    /** Stores the rate, clears all state, sizes the work buffers and marks the
        coefficients for recomputation on the next block. Allocates. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears every section state and history; keeps the coefficients. */
    void reset() noexcept;

    /** Largest magnitude among the section states and the histories the next
        samples read: what the stage still holds of its past input. */
    double peakMagnitude() const noexcept;

    /** Channel 0 is left, channel 1 right. With one channel, channel 0 feeds
        both sides and only channel 0 is written. Blocks longer than the
        prepared size are worked through in pieces. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The double-precision core, in place; both sides always run. */
    void processDouble (double* left, double* right, int numSamples) noexcept;

    /** Soft clipper: positive values pass, negative ones are gently squashed. */
    static double clip (double u) noexcept { return u > 0.0 ? u : u / (1.0 + 0.01 * std::abs (u)); }

    /** True when the host rate leaves no room below the oversampled Nyquist for
        the 15 kHz lowpass (rates of 30 kHz and below). */
    bool isOversampledLowpassBypassed() const noexcept { return core.lowpassBypassed; }

    double getSampleRate() const noexcept { return sampleRate; }

    /** Delay of the stage's linear-phase part, the same at every rate: the halfband decimator's
        centre tap lies 16 input samples back, and the clipper's upsampling and downsampling
        filters each put theirs 63 oversampled samples (31.5 input samples) back. The recursive
        sections add only a small, frequency-dependent phase on top. */
    static constexpr int latencySamples = 16 + 63;

    /** Magnitude beyond which input samples are clamped (NaN becomes 0). */
    static constexpr double inputLimit = 1.0e6;

    /** The widest loop the stage may use; by default the widest this machine
        runs. Every x86 loop runs the three FIRs in single precision (within
        1.6e-7 per unit of input amplitude of the stage in double, on noise; the
        portable build keeps them in double); the wider ones fuse multiplies with
        adds, so their results differ from the baseline's by rounding only.
        Takes effect at the next prepare. */
    void setVectorPathLimit (VectorPath limit) noexcept { vectorPathLimit = limit; }

    /** The loop the prepared stage runs. */
    VectorPath vectorPath() const noexcept { return path; }

    /** Trapezoidal state-variable section, one state pair (ic1, ic2) per side, stepped in its
        state-space form: with s = (ic1, ic2), s' = A s + B x and the output y = C s + D x, worked
        out from the trapezoidal step's coefficients (the same filter; only the rounding differs).
        The new state then takes one multiply-add per state term of the old one instead of the
        trapezoidal step's longer chain. */
    struct Section
    {
        double a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0, b1 = 0.0, b2 = 0.0;
        double c1 = 0.0, c2 = 0.0, d = 0.0;
        // The second output of a pair of steps (see pairWithStuffedZero), from the state before the pair.
        double e1 = 0.0, e2 = 0.0, f = 0.0;
        double ic1[2] {}, ic2[2] {};

        /** The trapezoidal step for corner tuning g and damping k, with the output
            mix0 x + mix1 v1 + mix2 v2 (v1 the band, v2 the lowpass value). */
        void setup (double g, double k, double mix0, double mix1, double mix2) noexcept;

        /** Turns the set-up step into two steps per input, the second on a zero input (the
            stuffed zero of 2x oversampling): s'' = A A s + A B x, the first output C s + D x as
            before and the second (C A) s + (C B) x, in e1, e2 and f. */
        void pairWithStuffedZero() noexcept;

        /** The output is the input and the second output of a pair zero; the state stays. */
        void passThrough() noexcept;

        void clear() noexcept;
    };

    /** Everything the per-sample loops read and write. Blocks are worked through
        in chunks; each history holds, oldest first, the last `history` values of
        the previous chunk followed by the current chunk, left and right side by
        side. */
    struct Core
    {
        static constexpr int history = 64; // >= the longest look-back (63)
        static constexpr int chunk = 128;  // keeps the histories in the first-level cache
        using History = double[history + chunk][2];
        using SingleHistory = float[history + chunk][2];

        Section lowBand, oversampledLowpass, highShelf, dcBlocker;
        double lowBandGain = 0.0;
        bool lowpassBypassed = false;

        alignas (32) History decimatorEven; // lowpass outputs for the real input sample (o1)
        alignas (32) History decimatorOdd;  // lowpass outputs for the stuffed zero (o2)
        alignas (32) History upsampler;     // real samples entering the clipper's upsampler
        alignas (32) History downsampler;   // clipped first-phase values

        // Float copies of the histories the FIRs read, used instead of the double ones where the
        // processor has SSE2 (the upsampler's double values still feed its centre tap).
        alignas (32) SingleHistory decimatorOddSingle;
        alignas (32) SingleHistory upsamplerSingle;
        alignas (32) SingleHistory downsamplerSingle;

        void clear() noexcept;
    };

private:
    void updateCoefficients() noexcept;

    double sampleRate = 44100.0;
    bool coefficientsDirty = true;
    VectorPath vectorPathLimit = VectorPath::avx512;
    VectorPath path = VectorPath::baseline;

    Core core;

    std::vector<double> workLeft, workRight;
};

/** The per-sample loop, one build for every processor and one for each wider
    instruction set. */
void runColourBaseline (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept;
void runColourAvx2 (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept;
void runColourAvx512 (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept;
