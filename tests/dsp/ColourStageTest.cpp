#include "dsp/ColourStage.h"
#include "dsp/ColourStageDesign.h"
#include "support/SineFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

//==============================================================================
// A plain, literal reading of the stage: shifting histories, full sums in the
// written order, one channel at a time. The stage itself must agree with it.
struct LiteralSection
{
    double ic1 = 0.0, ic2 = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, m0 = 0.0, m1 = 0.0, m2 = 0.0;

    void set (double g, double k, double mix0, double mix1, double mix2)
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        m0 = mix0;
        m1 = mix1;
        m2 = mix2;
    }

    double run (double x)
    {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return m0 * x + m1 * v1 + m2 * v2;
    }
};

// (distance from centre, coefficient) from the nearest tap outwards, centre tap 0.5; the design
// lists the taps from the farthest (odd distances 2 n - 1 down to 1).
template <size_t n>
std::vector<std::pair<int, double>> byDistance (const double (&taps)[n])
{
    std::vector<std::pair<int, double>> pairs;
    for (size_t i = 0; i < n; ++i)
        pairs.emplace_back ((int) (2 * i + 1), taps[n - 1 - i]);
    return pairs;
}

const auto decimatorCoefficients = byDistance (ColourDesign::decimatorTaps);
const auto oversamplingCoefficients = byDistance (ColourDesign::oversamplingTaps);

double literalClip (double u) { return u > 0.0 ? u : u / (1.0 + 0.01 * std::fabs (u)); }

struct LiteralChannel
{
    LiteralSection lowBand, oversampledLowpass, highShelf, dcHighpass;
    double lowGain = 0.0;
    bool lowpassBypassed = false; // at 30 kHz and below: the stuffed zero passes unfiltered
    double H[63] {};  // decimator history, H[0] newest
    double U[128] {}; // upsampling history, positions 1..127, newest at 1
    double D[128] {}; // downsampling history, positions 1..127

    explicit LiteralChannel (double fs)
    {
        const double h = std::pow (0.5, 1.5);
        lowGain = std::exp (1.3815510557964275) * h;
        lowBand.set (std::tan (pi * (2.0 - h) * 420.0 / fs), 1.0 / ((2.0 - h) * 0.05), 0.0, 0.0, 1.0);
        lowpassBypassed = 15000.0 / fs >= 0.5;
        oversampledLowpass.set (std::tan (pi * 15000.0 / fs), 1.4144271570014144, 0.0, 0.0, 1.0);
        const double A = std::pow (10.0, -0.2);
        const double k = 2.380952380952381;
        highShelf.set (std::tan (pi * 4000.0 / fs) * std::sqrt (A), k, A * A, k * (1.0 - A) * A, 1.0 - A * A);
        dcHighpass.set (std::tan (pi * 2.0 / fs), 1.6666666666666667, 1.0, -1.6666666666666667, -1.0);
    }

    static void push (double* history, double value)
    {
        for (int j = 127; j >= 2; --j)
            history[j] = history[j - 1];
        history[1] = value;
    }

    static double sum (const double* history)
    {
        double acc = 0.5 * history[64];
        for (const auto& [d, c] : oversamplingCoefficients)
            acc += c * (history[64 - d] + history[64 + d]);
        return acc;
    }

    double run (double x)
    {
        const double y1 = x + lowGain * lowBand.run (x);
        const double o1 = lowpassBypassed ? y1 : oversampledLowpass.run (y1);
        const double o2 = lowpassBypassed ? 0.0 : oversampledLowpass.run (0.0);

        double acc = 0.5 * H[31];
        for (const auto& [d, c] : decimatorCoefficients)
            acc += c * (H[31 - d] + H[31 + d]);
        const double y2 = 2.0 * acc;
        for (int j = 62; j >= 2; --j)
            H[j] = H[j - 2];
        H[1] = o1;
        H[0] = o2;

        const double y4 = dcHighpass.run (highShelf.run (y2));

        push (U, y4);
        push (D, literalClip (2.0 * sum (U)));
        const double z1 = sum (D);

        push (U, 0.0);
        push (D, literalClip (2.0 * sum (U)));

        return z1;
    }
};

//==============================================================================
std::vector<double> noise (int n, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<double> v ((size_t) n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** How far the loops may stray, per unit of input amplitude, from the literal reading in double
    and from each other: where the processor has SSE2 they run the FIRs in single precision (each
    history value rounded to float once, the taps and sums in float), the wider ones with fused
    multiply-adds. Measured on uniform
    noise at 22.05 to 192 kHz and amplitudes 1 to 4: at most 1.54e-7 per unit from the literal
    reading (the baseline loop at 44.1 kHz, full scale; the wider loops 1.2e-7) and 1.6e-7 between
    a wider loop and the baseline. A lost or misplaced tap moves the output by 1e-6 or more. */
constexpr double singlePrecisionFirError = 2e-7;

/** Runs a stereo signal through the float interface in blocks. */
void runStereo (ColourStage& stage, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    const int n = (int) left.size();
    for (int start = 0; start < n; start += blockSize)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        stage.process (channels, 2, std::min (blockSize, n - start));
    }
}

/** Least-squares amplitude of the component at `frequency` in y[start..]. */
/** Measured small-signal gain of a fresh stage for a sine, in dB. */
double measuredGainDb (double fs, double frequency, double amplitude = 0.1)
{
    ColourStage stage;
    stage.prepare (fs, 512);
    const int settle = (int) (1.5 * fs); // the 2 Hz blocker needs about a second
    const int n = settle + (int) (0.5 * fs);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / fs));
    runStereo (stage, left, right, 512);
    return 20.0 * std::log10 (fittedAmplitude (left, (size_t) settle, frequency, fs) / amplitude);
}

/** The designed response: each section's analogue prototype at the warped
    frequency of the bilinear transform; the halfband filters count as flat. */
double designGainDb (double fs, double f)
{
    using C = std::complex<double>;
    auto s = [f] (double rate, double tuning) { return C (0.0, std::tan (pi * f / rate) / tuning); };
    auto lowpass = [] (C x, double k) { return 1.0 / (x * x + k * x + 1.0); };

    const double h = std::pow (0.5, 1.5);
    const double lowCorner = (2.0 - h) * 420.0;
    const C low = 1.0 + std::exp (1.3815510557964275) * h * lowpass (s (fs, std::tan (pi * lowCorner / fs)), 1.0 / ((2.0 - h) * 0.05));

    // the oversampled lowpass runs at twice the rate with its corner at 15 kHz x 2
    const C top = lowpass (s (2.0 * fs, std::tan (pi * 30000.0 / (2.0 * fs))), 1.4144271570014144);

    const double A = std::pow (10.0, -0.2), k = 2.380952380952381;
    const C xs = s (fs, std::tan (pi * 4000.0 / fs) * std::sqrt (A));
    const C shelf = (A * A * xs * xs + k * A * xs + 1.0) / (xs * xs + k * xs + 1.0);

    const C xh = s (fs, std::tan (pi * 2.0 / fs));
    const C highpass = xh * xh / (xh * xh + 1.6666666666666667 * xh + 1.0);

    return 20.0 * std::log10 (std::abs (low * top * shelf * highpass));
}

std::string rateName (const testing::TestParamInfo<double>& info)
{
    return std::to_string ((int) info.param) + "Hz";
}
} // namespace

//==============================================================================
TEST (ColourStageClip, PositivePassesNegativeIsSquashedSoftly)
{
    struct Case { double in, expected, tolerance; };
    const Case cases[] = {
        { 0.0, 0.0, 0.0 }, { 0.25, 0.25, 0.0 }, { 1.0, 1.0, 0.0 }, { 3.0, 3.0, 0.0 }, { 50.0, 50.0, 0.0 },
        { -1.0, -0.990, 0.0005 }, { -10.0, -9.09, 0.005 }, { -0.001, -0.001, 1e-7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        EXPECT_NEAR (ColourStage::clip (c.in), c.expected, c.tolerance);
    }

    // the squash is monotone and keeps the sign
    double previous = -std::numeric_limits<double>::infinity();
    for (double u = -1000.0; u <= 1000.0; u += 0.5)
    {
        const double y = ColourStage::clip (u);
        EXPECT_GT (y, previous);
        EXPECT_EQ (std::signbit (y), std::signbit (u));
        previous = y;
    }
}

TEST (ColourStage, ClipperSquashesNegativePeaksOnlyInsideTheStage)
{
    const double fs = 48000.0, f = 1000.0;
    const double linearGain = std::pow (10.0, measuredGainDb (fs, f) / 20.0);

    ColourStage stage;
    stage.prepare (fs, 256);
    const double amplitude = 20.0;
    const int n = (int) (2.0 * fs);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * f * i / fs));
    runStereo (stage, left, right, 256);

    const auto tail = left.begin() + (int) (1.5 * fs);
    const double top = *std::max_element (tail, left.end());
    const double bottom = *std::min_element (tail, left.end());

    const double linearPeak = amplitude * linearGain;
    EXPECT_NEAR (top, linearPeak, 0.02 * linearPeak);
    EXPECT_NEAR (bottom, -linearPeak / (1.0 + 0.01 * linearPeak), 0.03 * linearPeak);
}

TEST (ColourStage, SilenceInSilenceOut)
{
    ColourStage stage;
    stage.prepare (48000.0, 128);

    std::vector<float> left (4800, 0.0f), right (4800, 0.0f);
    runStereo (stage, left, right, 128);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (left[i] == 0.0f && right[i] == 0.0f) << "sample " << i;

    // after a burst of noise the histories drain back to silence
    const auto burst = noise (4800, 1.0, 7);
    std::vector<float> l2 (burst.begin(), burst.end()), r2 (burst.rbegin(), burst.rend());
    runStereo (stage, l2, r2, 128);

    const int quiet = 6 * 48000;
    std::vector<float> l3 ((size_t) quiet, 0.0f), r3 ((size_t) quiet, 0.0f);
    runStereo (stage, l3, r3, 128);
    float peak = 0.0f;
    for (int i = quiet - 4800; i < quiet; ++i)
        peak = std::max ({ peak, std::fabs (l3[(size_t) i]), std::fabs (r3[(size_t) i]) });
    EXPECT_LT (peak, 1.0e-6f);
}

TEST (ColourStage, ConstantInputDecaysToZero)
{
    const double fs = 48000.0;
    for (double level : { 0.5, -0.5 })
    {
        SCOPED_TRACE (level);
        ColourStage stage;
        stage.prepare (fs, 480);
        const int n = (int) (5.0 * fs);
        std::vector<float> left ((size_t) n, (float) level), right ((size_t) n, (float) level);
        runStereo (stage, left, right, 480);

        const float early = *std::max_element (left.begin(), left.begin() + 4800,
                                               [] (float a, float b) { return std::fabs (a) < std::fabs (b); });
        EXPECT_GT (std::fabs (early), 0.5f); // the step passes (lifted) before the blocker settles

        for (int i = n - 4800; i < n; ++i)
            ASSERT_LT (std::fabs (left[(size_t) i]), 1.0e-4f) << "sample " << i;
    }
}

//==============================================================================
class ColourStageAtRate : public testing::TestWithParam<double> {};

TEST_P (ColourStageAtRate, SmallSignalResponseFollowsTheDesign)
{
    const double fs = GetParam();
    for (double f : { 30.0, 100.0, 300.0, 1000.0, 3000.0, 6000.0, 10000.0, 14000.0 })
    {
        SCOPED_TRACE ("f = " + std::to_string (f));
        EXPECT_NEAR (measuredGainDb (fs, f), designGainDb (fs, f), 0.2);
    }

    // broad lift towards 1 + 1.4075 (+7.6 dB) at the bottom, shelf towards -8 dB
    EXPECT_GT (measuredGainDb (fs, 30.0), 6.0);
    EXPECT_NEAR (measuredGainDb (fs, 1000.0), 0.0, 1.0);
    EXPECT_LT (measuredGainDb (fs, 14000.0), -6.5);
    EXPECT_GT (measuredGainDb (fs, 14000.0), -8.5);
}

// The literal reading steps each section in the trapezoidal form; the stage steps the same
// sections in their state-space form (the oversampled lowpass's two steps as one), which differs
// by rounding alone: at most 3.6e-15 on full-scale noise at these rates, between the two forms of
// the stage on the same loop. The portable loop's bound below holds that to 1e-12.
class ColourStageLiteral : public testing::TestWithParam<double> {};

TEST_P (ColourStageLiteral, MatchesTheLiteralReadingOnNoise)
{
    const double fs = GetParam();
    const int n = 20000;
    // full scale, and loud enough that the clipper works on the negative side
    for (const double amplitude : { 1.0, 4.0 })
    {
        const auto inL = noise (n, amplitude, 11), inR = noise (n, amplitude, 12);

        LiteralChannel refL (fs), refR (fs);
        std::vector<double> expectedL ((size_t) n), expectedR ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            expectedL[(size_t) i] = refL.run (inL[(size_t) i]);
            expectedR[(size_t) i] = refR.run (inR[(size_t) i]);
        }

        // The baseline loop and every wider one this processor runs.
        for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
        {
            ColourStage stage;
            stage.setVectorPathLimit (path);
            stage.prepare (fs, 300);
            if (stage.vectorPath() != path)
                continue;

            std::vector<double> l (inL), r (inR);
            std::mt19937 rng (3);
            std::uniform_int_distribution<int> blockLength (1, 300);
            for (int start = 0; start < n;)
            {
                const int len = std::min (blockLength (rng), n - start);
                stage.processDouble (l.data() + start, r.data() + start, len);
                start += len;
            }

            // The loops differ from the literal reading by their single-precision FIRs alone; the
            // portable loop (a build without SSE2) runs them in double, in the literal reading's
            // operations up to the order of the sums.
            const bool singleFirs = BATHYRA_SSE2 || path != VectorPath::baseline;
            double worst = 0.0;
            for (int i = 0; i < n; ++i)
                worst = std::max ({ worst, std::fabs (l[(size_t) i] - expectedL[(size_t) i]),
                                    std::fabs (r[(size_t) i] - expectedR[(size_t) i]) });
            EXPECT_LT (worst, singleFirs ? amplitude * singlePrecisionFirError : 1e-12 * amplitude)
                << vectorPathName (path) << ", amplitude " << amplitude;
            if (singleFirs)
                EXPECT_GT (worst, 0.0) << vectorPathName (path) << ": the single-precision FIRs ran";
        }
    }
}

// Every wider loop this processor runs against the baseline loop, on full-scale and louder noise
// (the clipper at work), with odd block lengths and the bypassed low-rate lowpass. The loops'
// single-precision FIRs round differently (fused multiply-adds in the wider ones), so they may
// differ by that rounding alone.
TEST (ColourStage, EveryVectorPathMatchesTheBaselineWithinRounding)
{
    const auto widest = widestVectorPath();
    if (widest == VectorPath::baseline)
        GTEST_SKIP() << "this processor runs only the baseline loop";

    for (const auto path : { VectorPath::avx2, VectorPath::avx512 })
    {
        if (static_cast<int> (path) > static_cast<int> (widest))
        {
            std::printf ("[ SKIPPED  ] %s: not supported by this processor\n", vectorPathName (path));
            continue;
        }
        for (const double fs : { 22050.0, 44100.0, 48000.0, 96000.0 })
        {
            for (const double amplitude : { 1.0, 3.0 })
            {
                const int n = 12000;
                const auto inL = noise (n, amplitude, 21), inR = noise (n, 0.2 * amplitude, 22);
                ColourStage wide, baseline;
                wide.setVectorPathLimit (path);
                baseline.setVectorPathLimit (VectorPath::baseline);
                wide.prepare (fs, 256);
                baseline.prepare (fs, 256);
                ASSERT_EQ (wide.vectorPath(), path);
                ASSERT_EQ (baseline.vectorPath(), VectorPath::baseline);

                std::vector<double> wl (inL), wr (inR), bl (inL), br (inR);
                std::mt19937 rng (5);
                std::uniform_int_distribution<int> blockLength (1, 256);
                for (int start = 0; start < n;)
                {
                    const int len = std::min (blockLength (rng), n - start);
                    wide.processDouble (wl.data() + start, wr.data() + start, len);
                    baseline.processDouble (bl.data() + start, br.data() + start, len);
                    start += len;
                }

                double worst = 0.0;
                for (int i = 0; i < n; ++i)
                    worst = std::max ({ worst, std::fabs (wl[(size_t) i] - bl[(size_t) i]),
                                        std::fabs (wr[(size_t) i] - br[(size_t) i]) });
                EXPECT_LT (worst, amplitude * singlePrecisionFirError) << vectorPathName (path) << ", " << fs << " Hz, amplitude " << amplitude;
                EXPECT_GT (worst, 0.0) << "the loops round differently";
                EXPECT_NE (wl, inL); // the stage ran
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ColourStageAtRate, testing::Values (44100.0, 48000.0, 96000.0, 192000.0), rateName);
// with the bypassed lowpass at 30 kHz and below
INSTANTIATE_TEST_SUITE_P (Rates, ColourStageLiteral,
                          testing::Values (22050.0, 24000.0, 30000.0, 44100.0, 48000.0, 96000.0, 192000.0), rateName);

//==============================================================================
class ColourStageAnyRate : public testing::TestWithParam<double> {};

TEST_P (ColourStageAnyRate, StaysFiniteAndBoundedOnFullScaleAndBadInput)
{
    const double fs = GetParam();
    ColourStage stage;
    stage.prepare (fs, 512);

    const int n = (int) (2.0 * fs);
    const auto a = noise (n, 1.0, 21), b = noise (n, 1.0, 22);
    std::vector<float> left (a.begin(), a.end()), right (b.begin(), b.end());
    runStereo (stage, left, right, 512);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << "sample " << i;
        ASSERT_LT (std::fabs (left[(size_t) i]), 8.0f) << "sample " << i;
    }

    // hostile samples: infinities, NaN, huge and denormal values
    const float bad[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(), 1.0e6f, -1.0e6f, 1.0e-40f, -1.0e-42f };
    std::vector<float> l2 ((size_t) n, 0.0f), r2 ((size_t) n, 0.0f);
    for (size_t i = 0; i < 900; ++i)
        l2[i] = r2[i + 1] = bad[i % std::size (bad)];
    runStereo (stage, l2, r2, 512);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (l2[(size_t) i]) && std::isfinite (r2[(size_t) i])) << "sample " << i;

    // and the stage recovers: a few seconds on, silence is silence again
    const int quiet = (int) (8.0 * fs);
    std::vector<float> l3 ((size_t) quiet, 0.0f), r3 ((size_t) quiet, 0.0f);
    runStereo (stage, l3, r3, 512);
    EXPECT_LT (std::fabs (l3.back()), 1.0e-3f);
    EXPECT_LT (std::fabs (r3.back()), 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Rates, ColourStageAnyRate,
                          testing::Values (22050.0, 24000.0, 30000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                           176400.0, 192000.0),
                          rateName);

//==============================================================================
// At 30 kHz and below the oversampled lowpass cannot sit at 15 kHz; the stage
// must still sound like itself where the rate allows it to.
class ColourStageLowRate : public testing::TestWithParam<double> {};

TEST_P (ColourStageLowRate, LowFrequencyResponseMatches44k1)
{
    const double fs = GetParam();
    for (double f : { 50.0, 200.0, 1000.0, 3000.0 })
    {
        SCOPED_TRACE ("f = " + std::to_string (f));
        EXPECT_NEAR (measuredGainDb (fs, f), measuredGainDb (44100.0, f), 0.3);
    }
}

TEST_P (ColourStageLowRate, ImpulseResponseIsShortAndFinite)
{
    const double fs = GetParam();
    ColourStage stage;
    stage.prepare (fs, 64);

    const int n = (int) (4.0 * fs);
    std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f);
    left[0] = right[0] = 1.0f;
    runStereo (stage, left, right, 64);

    double energy = 0.0, late = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (left[(size_t) i]));
        energy += (double) left[(size_t) i] * left[(size_t) i];
        if (i > 3 * n / 4) // past the 2 Hz blocker's own tail
            late += (double) left[(size_t) i] * left[(size_t) i];
    }
    EXPECT_GT (energy, 0.1);
    EXPECT_LT (late, 1.0e-9 * energy); // no undamped ringing near Nyquist
}

INSTANTIATE_TEST_SUITE_P (Rates, ColourStageLowRate, testing::Values (22050.0, 24000.0, 30000.0, 30500.0, 32000.0),
                          rateName);

TEST (ColourStage, OversampledLowpassIsBypassedOnlyAtOrBelow30k)
{
    struct Case { double fs; bool bypassed; };
    for (const auto& c : { Case { 22050.0, true }, Case { 24000.0, true }, Case { 30000.0, true },
                           Case { 30500.0, false }, Case { 44100.0, false }, Case { 192000.0, false } })
    {
        SCOPED_TRACE (c.fs);
        ColourStage stage;
        stage.prepare (c.fs, 16);
        std::vector<float> l (16, 0.0f), r (16, 0.0f);
        runStereo (stage, l, r, 16); // coefficients settle on the first block
        EXPECT_EQ (stage.isOversampledLowpassBypassed(), c.bypassed);
    }
}

//==============================================================================
TEST (ColourStage, MonoWritesOnlyChannelZeroAndMatchesStereoLeft)
{
    const double fs = 48000.0;
    const int n = 3000;
    const auto x = noise (n, 1.0, 31);

    ColourStage mono;
    mono.prepare (fs, 256);
    std::vector<float> ch0 (x.begin(), x.end());
    std::vector<float> ch1 ((size_t) n, 0.25f);
    for (int start = 0; start < n; start += 256)
    {
        float* channels[2] = { ch0.data() + start, ch1.data() + start };
        mono.process (channels, 1, std::min (256, n - start));
    }

    ColourStage stereo;
    stereo.prepare (fs, 256);
    std::vector<float> l (x.begin(), x.end()), r (x.begin(), x.end());
    runStereo (stereo, l, r, 256);

    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (ch1[(size_t) i], 0.25f) << "sample " << i;
        ASSERT_EQ (ch0[(size_t) i], l[(size_t) i]) << "sample " << i;
    }
    EXPECT_NE (ch0, std::vector<float> (x.begin(), x.end()));
}

TEST (ColourStage, ChannelsDoNotLeakIntoEachOther)
{
    const int n = 4000;
    const auto x = noise (n, 1.0, 41), y1 = noise (n, 1.0, 42), y2 = noise (n, 2.0, 43);

    auto leftOutput = [&] (const std::vector<double>& rightIn)
    {
        ColourStage stage;
        stage.prepare (44100.0, 512);
        std::vector<float> l (x.begin(), x.end()), r (rightIn.begin(), rightIn.end());
        runStereo (stage, l, r, 512);
        return l;
    };
    EXPECT_EQ (leftOutput (y1), leftOutput (y2));
}

TEST (ColourStage, ResetGivesTheSameOutputAsAFreshPrepare)
{
    for (double fs : { 24000.0, 48000.0 })
    {
        SCOPED_TRACE (fs);
        const auto block = noise (2000, 2.0, 51);
        ColourStage stage;
        stage.prepare (fs, 512);

        std::vector<float> l1 (block.begin(), block.end()), r1 (block.rbegin(), block.rend());
        runStereo (stage, l1, r1, 512);

        const auto other = noise (5000, 3.0, 52);
        std::vector<float> lo (other.begin(), other.end()), ro (other.begin(), other.end());
        runStereo (stage, lo, ro, 512);

        stage.reset();
        std::vector<float> l2 (block.begin(), block.end()), r2 (block.rbegin(), block.rend());
        runStereo (stage, l2, r2, 512);

        EXPECT_EQ (l1, l2);
        EXPECT_EQ (r1, r2);
    }
}

TEST (ColourStage, BlocksLongerThanPreparedAreProcessedWhole)
{
    const int n = 5000;
    const auto x = noise (n, 1.0, 61);

    ColourStage small;
    small.prepare (48000.0, 64);
    std::vector<float> l (x.begin(), x.end()), r (x.rbegin(), x.rend());
    runStereo (small, l, r, n); // one block, far longer than prepared

    ColourStage reference;
    reference.prepare (48000.0, n);
    std::vector<float> l2 (x.begin(), x.end()), r2 (x.rbegin(), x.rend());
    runStereo (reference, l2, r2, 37);

    EXPECT_EQ (l, l2);
    EXPECT_EQ (r, r2);
}

// Bad input gets its documented replacement, sample for sample: NaN becomes 0, anything beyond
// the input limit (infinities too) the limit of its sign; everything else passes as it is. The
// bad samples sit at every position of a block, odd and even.
TEST (ColourStage, BadInputActsAsItsReplacement)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double limit = ColourStage::inputLimit;
    struct Case { double bad, replacement; };
    const Case cases[] = { { nan, 0.0 }, { -nan, 0.0 }, { inf, limit }, { -inf, -limit },
                           { std::nextafter (limit, inf), limit }, { -1.0e300, -limit },
                           { limit, limit }, { -limit, -limit }, { -0.0, -0.0 }, { 1.0e-310, 1.0e-310 } };
    for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        const int n = 101;
        std::vector<double> badL (noise (n, 1.0, 71)), badR (noise (n, 1.0, 72));
        std::vector<double> goodL (badL), goodR (badR);
        for (int i = 0; i < n; ++i)
        {
            const auto& c = cases[(size_t) i % std::size (cases)];
            const auto& d = cases[(size_t) (i + 3) % std::size (cases)];
            if (i % 3 != 1)
                badL[(size_t) i] = c.bad, goodL[(size_t) i] = c.replacement;
            if (i % 4 != 2)
                badR[(size_t) i] = d.bad, goodR[(size_t) i] = d.replacement;
        }

        ColourStage withBad, withGood;
        withBad.setVectorPathLimit (path);
        withGood.setVectorPathLimit (path);
        withBad.prepare (48000.0, n);
        withGood.prepare (48000.0, n);
        if (withBad.vectorPath() != path)
            continue;
        withBad.processDouble (badL.data(), badR.data(), n);
        withGood.processDouble (goodL.data(), goodR.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (badL[(size_t) i], goodL[(size_t) i]) << vectorPathName (path) << ", left sample " << i;
            ASSERT_EQ (badR[(size_t) i], goodR[(size_t) i]) << vectorPathName (path) << ", right sample " << i;
        }
    }
}

TEST (ColourStage, UnpreparedOrEmptyCallsLeaveTheBufferAlone)
{
    std::vector<float> l (32, 0.5f), r (32, -0.5f);
    float* channels[2] = { l.data(), r.data() };

    ColourStage unprepared;
    unprepared.process (channels, 2, 32);
    EXPECT_EQ (l, std::vector<float> (32, 0.5f));

    ColourStage stage;
    stage.prepare (48000.0, 32);
    stage.process (channels, 0, 32);
    stage.process (channels, 2, 0);
    stage.process (nullptr, 2, 32);
    EXPECT_EQ (l, std::vector<float> (32, 0.5f));
    EXPECT_EQ (r, std::vector<float> (32, -0.5f));
}
