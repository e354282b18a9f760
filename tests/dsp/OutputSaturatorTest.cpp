/*
 * Checks the output saturator from its tables up to its fastest loops. The three curves are
 * compared with the design's rows and step trend, then whole signals are run at several rates to
 * pin small-signal gain, limits, the tiny alternating offset and recovery from broken input. Two
 * references back this up: a plain double-precision version that must agree within 1e-7, and the
 * baseline loop, which wider vector loops must match bit for bit. Filter states and the offset's
 * sign carry from one process call to the next, so compared runs start from a prepared saturator
 * and count samples alike. Processing is in place, so inputs needed later are copied first.
 */
#include "dsp/OutputSaturator.h"
#include "dsp/OutputSaturatorDesign.h"
#include "support/SineFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

using Curve = OutputSaturator::Curve;

// Ties a curve to the design rows it must meet and to the bounds on its steps.
struct CurveCase
{
    const char* name;
    // Held as a function, so building this static array only takes addresses; the table is fetched
    // when a test asks for it.
    const Curve& (*curve)();
    const SaturatorDesign::CurveRows& rows; // the rows it passes through, and its last step
    double firstStep;                       // the step trend runs from this to the last step
    // Allowed error of the last step. The trend test also widens its lower bound by it.
    double lastStepTolerance;
};

const CurveCase curveCases[] = {
    { "P", &OutputSaturator::positiveCurve, SaturatorDesign::positiveRows, 0.00101615, 5.0e-8 },
    { "N", &OutputSaturator::negativeCurve, SaturatorDesign::negativeRows, 0.00101582, 5.0e-8 },
    { "T", &OutputSaturator::secondCurve, SaturatorDesign::secondRows, 9.60174366e-5, 1.0e-6 },
};

/** A plain reading of the saturator, one sample at a time, left before right. */
class LiteralSaturator
{
public:
    // Designs the three sections for sample rate F and gives each channel its own copy, so the
    // channels share coefficients but no filter history.
    explicit LiteralSaturator (double F)
    {
        using namespace SaturatorDesign;
        const auto side = section (formulaSetB (F, sidePosition)), tone1 = section (formulaSetA (F, tone1Position)),
                   tone2 = section (formulaSetB (F, tone2Position));
        for (int ch = 0; ch < 2; ++ch)
        {
            f1[ch] = side;
            f2[ch] = tone1;
            f3[ch] = tone2;
        }
    }

    void process (double& left, double& right)
    {
        // Flipped once per frame, before both channels, so left and right get the same sign. It
        // starts at +1e-15 and run subtracts it, so the first output of silence is +1e-15.
        offset = -offset;
        left = run (left, 0);
        right = run (right, 1);
    }

private:
    // A second-order section that keeps its last two inputs and outputs in double precision.
    struct Section
    {
        double a0, a1, a2, b0, b1, b2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        double run (double x)
        {
            // Dividing by a0 here leaves the design's coefficients as they are, rather than
            // rounding each one in a separate normalisation.
            const double y = (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
            // The older value moves first; storing x before this would lose the previous input.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    // A section from the design's formula, divided through by a0 in each output.
    static Section section (const SaturatorDesign::Coefficients& k)
    {
        // Value initialisation leaves the histories at zero, so a new section starts from silence.
        Section f {};
        f.a0 = k.a0;
        f.a1 = k.a1;
        f.a2 = k.a2;
        f.b0 = k.b0;
        f.b1 = k.b1;
        f.b2 = k.b2;
        return f;
    }

    // Linear interpolation in a 200-entry table; m is a magnitude, never negative here. With the
    // shaper's scale, m = 0.5 gives v = 71.07, so the result is about 0.93 of entry 71 plus 0.07
    // of entry 72.
    static double lookup (const Curve& table, double m, double scale)
    {
        const double v = m * scale;
        const int i = (int) std::trunc (v);
        // From the last entry on the curve is flat, which also keeps the i + 1 below inside the
        // table. The shaper gets here at a magnitude of about 1.4, the second curve at about
        // 0.707.
        if (i >= 199)
            return table[199];
        return table[(size_t) i] * (1.0 - (v - i)) + table[(size_t) i + 1] * (v - i);
    }

    // One table serves both polarities: the magnitude is looked up and the sign put back, so the
    // curve is odd and zero stays zero.
    static double curveT (double v)
    {
        const double sign = v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
        return sign * lookup (OutputSaturator::secondCurve(), std::fabs (v), 281.47100830078125);
    }

    static double shape (double c)
    {
        // The polarities have separate tables, hence the unequal limits. Testing the sign bit
        // rather than c < 0 sends -0.0 down the negative branch.
        return std::signbit (c) ? -lookup (OutputSaturator::negativeCurve(), std::fabs (c), 142.14300537109375)
                                : lookup (OutputSaturator::positiveCurve(), c, 142.14300537109375);
    }

    // The side section's output goes through the second curve and is added to the input. The sum
    // is driven by D, shaped, put through the second curve again, divided by D, then filtered by
    // both tone sections and scaled by G.
    double run (double x, int ch)
    {
        // 10^0.144 x 1.5, about 2.09. The shaper's table ends near 1.4, so the limit is reached
        // once t is about 0.67.
        const double D = std::pow (10.0, 0.12 * 24.0 / 20.0) * 1.5;
        // About 211.3; makes up for the small slopes of the two curves that the signal passes in
        // series.
        const double G = std::pow (10.0, 2.325);
        const double s = f1[ch].run (x);
        const double t = x + curveT (s);
        const double c = D * t;
        const double u = curveT (shape (c)) / D;
        const double y = f3[ch].run (f2[ch].run (u));
        return y * G - offset;
    }

    // Indexed by channel; a shared history would leak one channel into the other.
    Section f1[2] {}, f2[2] {}, f3[2] {};
    double offset = 1.0e-15;
};

/** Runs both channels through the saturator in blocks. */
void run (OutputSaturator& sat, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    // The right channel must be at least as long as the left, whose length alone is read. The last
    // block is cut to what remains.
    const int n = (int) left.size();
    for (int start = 0; start < n; start += blockSize)
        sat.process (left.data() + start, right.data() + start, std::min (blockSize, n - start));
}

std::vector<float> sine (double fs, double frequency, double amplitude, double seconds)
{
    // The length is truncated to whole samples, and the phase is computed afresh from the index,
    // so no rounding error builds up along the signal.
    std::vector<float> v ((size_t) (seconds * fs));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / fs));
    return v;
}

// Gain at one frequency, from a fitted sine rather than a peak, so it does not hinge on where
// samples fall on the wave. Taking the midpoint of the one-second run keeps the filters' start-up
// out of it.
double smallSignalGain (double fs, double frequency, double amplitude)
{
    OutputSaturator sat;
    sat.prepare (fs);
    auto left = sine (fs, frequency, amplitude, 1.0);
    auto right = left;
    run (sat, left, right, 256);
    return fittedAmplitude (left, left.size() / 2, frequency, fs) / amplitude;
}

/** Output after a constant input has settled. */
double settledLevel (double fs, double input)
{
    OutputSaturator sat;
    sat.prepare (fs);
    // Half a second of a constant, long enough for the filters to come to rest before the last two
    // samples are read.
    std::vector<float> left ((size_t) (0.5 * fs), (float) input), right = left;
    run (sat, left, right, 512);
    return 0.5 * (left[left.size() - 1] + left[left.size() - 2]); // cancels the alternating offset
}

std::string rateName (const testing::TestParamInfo<double>& info)
{
    // The cast drops the decimals: to_string of the double would add a point, which a test name
    // may not contain.
    return std::to_string ((int) info.param) + "Hz";
}
} // namespace

//==============================================================================
TEST (OutputSaturatorCurves, PassThroughTheMeasuredRows)
{
    for (const auto& c : curveCases)
    {
        SCOPED_TRACE (c.name);
        const Curve& curve = c.curve();
        // Exactly zero, so the positive and negative curves meet without a jump.
        EXPECT_EQ (curve[0], 0.0f);
        const std::pair<int, double> rows[] = {
            { 1, c.rows.entry1 }, { 50, c.rows.entry50 }, { 100, c.rows.entry100 }, { 150, c.rows.entry150 }, { 199, c.rows.entry199 }
        };
        for (const auto& [index, value] : rows)
        {
            SCOPED_TRACE (index);
            // The bound scales with the value because float rounding does: it moves a number by up
            // to about 6e-8 of itself.
            EXPECT_NEAR (curve[(size_t) index], value, 1.0e-7 * value); // float precision of the stored rows
        }
    }
}

TEST (OutputSaturatorCurves, RiseMonotonicallyWithTheStatedStepTrend)
{
    for (const auto& c : curveCases)
    {
        SCOPED_TRACE (c.name);
        const Curve& curve = c.curve();
        // The direction is taken from the two end steps, so one loop handles curves whose steps
        // grow and curves whose steps shrink.
        const bool growing = c.rows.lastStep > c.firstStep;
        const double lo = std::min (c.firstStep, c.rows.lastStep) - c.lastStepTolerance;
        const double hi = std::max (c.firstStep, c.rows.lastStep) + 5.0e-8;

        // For i = 1 this is the very step being examined, so the comparison with the previous step
        // starts at i = 2.
        double previousStep = (double) curve[1] - curve[0];
        for (int i = 1; i < OutputSaturator::curveSize; ++i)
        {
            SCOPED_TRACE (i);
            // Widened before subtracting, so the difference of two close entries is formed in
            // double.
            const double step = (double) curve[(size_t) i] - curve[(size_t) i - 1];
            ASSERT_GT (step, 0.0);
            ASSERT_GE (step, lo);
            ASSERT_LE (step, hi);
            // Unlike the bounds above, the ordering has no tolerance: the stored floats themselves
            // must keep it, though equal neighbouring steps pass.
            if (i > 1)
            {
                if (growing)
                    ASSERT_GE (step, previousStep);
                else
                    ASSERT_LE (step, previousStep);
            }
            previousStep = step;
        }
        EXPECT_NEAR ((double) curve[199] - curve[198], c.rows.lastStep, c.lastStepTolerance);
        EXPECT_NEAR ((double) curve[1] - curve[0], c.firstStep, 1.0e-8);
    }
}

TEST (OutputSaturatorCurves, LookupInterpolatesAndSaturates)
{
    const Curve& P = OutputSaturator::positiveCurve();
    const Curve& N = OutputSaturator::negativeCurve();
    const Curve& T = OutputSaturator::secondCurve();
    const double sP = OutputSaturator::shaperScale, sT = OutputSaturator::secondCurveScale;

    // 198 is the last index with a right-hand neighbour, so the final segment is covered too.
    for (int i : { 0, 1, 37, 120, 198 })
    {
        SCOPED_TRACE (i);
        // A quarter of the way into segment i weighs the entries 0.75 and 0.25. The next line does
        // the same at the midpoint of the negative table, with the sign turned.
        EXPECT_NEAR (OutputSaturator::shape ((i + 0.25) / sP), 0.75 * P[(size_t) i] + 0.25 * P[(size_t) i + 1], 1e-12);
        EXPECT_NEAR (OutputSaturator::shape (-(i + 0.5) / sP), -0.5 * ((double) N[(size_t) i] + N[(size_t) i + 1]), 1e-12);
        EXPECT_NEAR (OutputSaturator::curveT ((i + 0.5) / sT), 0.5 * ((double) T[(size_t) i] + T[(size_t) i + 1]), 1e-12);
        // Exact equality: both signs must go through the same table and the same arithmetic.
        EXPECT_EQ (OutputSaturator::curveT (-(i + 0.3) / sT), -OutputSaturator::curveT ((i + 0.3) / sT));
    }

    // Starts right at the last entry and goes up to 1e30, whose scaled value no int index could
    // hold, so the limit must not depend on such a conversion.
    for (double big : { 199.0 / sP, 5.0, 1.0e30 })
    {
        EXPECT_DOUBLE_EQ (OutputSaturator::shape (big), P[199]);
        EXPECT_DOUBLE_EQ (OutputSaturator::shape (-big), -N[199]);
    }
    // 1.0 scales to about 281, well past entry 199.
    EXPECT_DOUBLE_EQ (OutputSaturator::curveT (1.0), T[199]);
    EXPECT_DOUBLE_EQ (OutputSaturator::curveT (-1.0), -T[199]);
    // The sign bit is checked separately because -0.0 == 0.0 holds and the equality below could
    // not tell them apart.
    EXPECT_TRUE (std::signbit (OutputSaturator::shape (-0.0))); // the negative branch, value 0
    EXPECT_EQ (OutputSaturator::shape (-0.0), 0.0);
}

//==============================================================================
class OutputSaturatorAtRate : public testing::TestWithParam<double> {};

TEST_P (OutputSaturatorAtRate, SmallSignalsLoseAboutOneAndAHalfDecibels)
{
    const double fs = GetParam();
    // Spans 40 dB with one expected gain, which shows the curves are close to straight near zero.
    for (double amplitude : { 0.001, 0.01, 0.1 })
    {
        SCOPED_TRACE (amplitude);
        // Follows from the first steps: 0.00101615 x 142.143 is a slope of 0.1444, 9.6017e-5 x
        // 281.471 one of 0.02703, and their product times G = 211.3 is 0.825. D cancels out.
        EXPECT_NEAR (smallSignalGain (fs, 40.0, amplitude), 0.825, 0.01);
        EXPECT_NEAR (smallSignalGain (fs, 16000.0, amplitude), 0.80, 0.01);
    }
}

TEST_P (OutputSaturatorAtRate, LargeInputsSettleAtTheLimitsWhateverTheirLevel)
{
    const double fs = GetParam();
    // An input of 1.0 times the drive of about 2.09 is already past the shaper's last entry near
    // 1.4, so louder inputs can add nothing.
    const double positive = settledLevel (fs, 1.0);
    const double negative = settledLevel (fs, -1.0);
    // The two limits differ because each polarity has its own table.
    EXPECT_NEAR (positive, 0.552, 0.006);
    EXPECT_NEAR (negative, -0.519, 0.006);

    for (double level : { 2.0, 10.0, 1.0e3, 1.0e6 })
    {
        SCOPED_TRACE (level);
        EXPECT_NEAR (settledLevel (fs, level), positive, 1e-5);
        EXPECT_NEAR (settledLevel (fs, -level), negative, 1e-5);
    }

    // a loud sine is held between the same limits (the tone filters barely overshoot)
    OutputSaturator sat;
    sat.prepare (fs);
    auto left = sine (fs, 100.0, 5.0, 0.5), right = left;
    run (sat, left, right, 300);
    // Only the second half is searched, after the filters have settled.
    const auto tail = left.begin() + (long) (left.size() / 2);
    EXPECT_NEAR (*std::max_element (tail, left.end()), positive, 0.01);
    EXPECT_NEAR (*std::min_element (tail, left.end()), negative, 0.01);
}

TEST_P (OutputSaturatorAtRate, SilenceGivesTheAlternatingOffset)
{
    const double fs = GetParam();
    OutputSaturator sat;
    sat.prepare (fs);

    // An odd length on purpose: the next signal starts on the other sign of the offset.
    std::vector<float> left (1001, 0.0f), right (1001, 0.0f);
    run (sat, left, right, 7); // odd blocks: the sign carries across block boundaries
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float expected = (i % 2 == 0) ? 1.0e-15f : -1.0e-15f;
        // Exact, because unexcited filters give zero and only the offset is left.
        ASSERT_EQ (left[i], expected) << "sample " << i;
        ASSERT_EQ (right[i], expected) << "sample " << i;
    }

    // after a signal the filter tails die away to the same offset
    auto l2 = sine (fs, 440.0, 0.8, 0.2), r2 = sine (fs, 660.0, 0.3, 0.2);
    run (sat, l2, r2, 64);
    // The sign depends on the parity of all samples so far. At 48 kHz that is 1001 + 9600 = 10601,
    // odd, so the next sample is negative.
    const bool nextIsPositive = (left.size() + l2.size()) % 2 == 0;
    std::vector<float> l3 ((size_t) fs, 0.0f), r3 ((size_t) fs, 0.0f);
    run (sat, l3, r3, 64);
    for (size_t i = l3.size() - 100; i < l3.size(); ++i)
    {
        const double expected = ((i % 2 == 0) == nextIsPositive) ? 1.0e-15 : -1.0e-15;
        ASSERT_NEAR (l3[i], expected, 1.0e-12) << "sample " << i;
        ASSERT_NEAR (r3[i], expected, 1.0e-12) << "sample " << i;
    }
}

TEST_P (OutputSaturatorAtRate, ExtremeAndBrokenInputStaysFiniteAndRecovers)
{
    const double fs = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    // Mixes huge, infinite and NaN values with denormals, so both ends of the float range reach
    // the filters.
    const float bad[] = { 1.0e6f, -1.0e6f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          1.0e-40f, -1.0e-42f, std::numeric_limits<float>::denorm_min() };

    OutputSaturator sat;
    sat.prepare (fs);
    std::vector<float> left (4000), right (4000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = bad[i % std::size (bad)];
        // Holds each value for three samples while the left changes at every sample, so the
        // channels meet in changing combinations.
        right[i] = bad[(i / 3) % std::size (bad)];
    }
    run (sat, left, right, 128);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "sample " << i;
        // Just above the positive limit of about 0.552, so the bound holds whatever came in.
        ASSERT_LT (std::fabs (left[i]), 0.6f) << "sample " << i;
        ASSERT_LT (std::fabs (right[i]), 0.6f) << "sample " << i;
    }

    // a second later it behaves like a fresh one that saw only silence as long
    std::vector<float> quiet ((size_t) fs, 0.0f), quietR = quiet;
    run (sat, quiet, quietR, 128);
    OutputSaturator fresh;
    fresh.prepare (fs);
    // As long as everything the first saturator has processed, so both reach the sine with the
    // same offset sign.
    std::vector<float> silence (left.size() + quiet.size(), 0.0f), silenceR = silence;
    run (fresh, silence, silenceR, 128);

    auto a = sine (fs, 300.0, 0.2, 0.1), aR = a;
    auto b = a, bR = a;
    run (sat, a, aR, 128);
    run (fresh, b, bR, 128);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1.0e-5) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, OutputSaturatorAtRate, testing::Values (44100.0, 48000.0, 96000.0), rateName);

//==============================================================================
class OutputSaturatorReading : public testing::TestWithParam<double> {};

TEST_P (OutputSaturatorReading, MatchesThePlainReadingSampleForSample)
{
    const double fs = GetParam();
    const int n = 30000;
    // Fixed seed, so a failing sample index can be reproduced.
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> level (-1.5, 1.5); // through the curves and into the limits
    std::uniform_int_distribution<int> blockLength (1, 200);

    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // The sine plus noise reaches about 1.35 at most and the right channel 1.5; times the
        // drive, both pass the end of the shaper's table.
        left[(size_t) i] = (float) (0.6 * std::sin (2.0 * pi * 300.0 * i / fs) + 0.5 * level (rng));
        right[(size_t) i] = (float) level (rng);
    }
    // Kept because process overwrites its buffers and the reference needs the untouched input.
    const auto inLeft = left, inRight = right;

    OutputSaturator stereo, mono;
    stereo.prepare (fs);
    mono.prepare (fs);
    auto monoLeft = inLeft;
    for (int start = 0; start < n;)
    {
        // Random lengths from 1 to 200 put block boundaries at irregular places, so a state not
        // carried over would show against the reference, which knows no blocks.
        const int len = std::min (blockLength (rng), n - start);
        stereo.process (left.data() + start, right.data() + start, len);
        // Same lengths without a right channel, so the left must come out identical, not merely
        // close.
        mono.process (monoLeft.data() + start, nullptr, len);
        start += len;
    }

    LiteralSaturator reference (fs);
    for (int i = 0; i < n; ++i)
    {
        double l = inLeft[(size_t) i], r = inRight[(size_t) i];
        reference.process (l, r);
        // Allows for the rounding of the output to float, at most about 3e-8 for values around
        // 0.5, and small differences in double arithmetic.
        ASSERT_NEAR (left[(size_t) i], l, 1e-7) << "left sample " << i;
        ASSERT_NEAR (right[(size_t) i], r, 1e-7) << "right sample " << i;
        ASSERT_EQ (monoLeft[(size_t) i], left[(size_t) i]) << "mono sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, OutputSaturatorReading, testing::Values (44100.0, 48000.0, 96000.0), rateName);

// The wider loops this processor runs take the baseline loop's operations per sample unfused, so
// their output is the baseline's bit for bit: on loud noise through both curves and the limits,
// on broken input (NaN, infinities, absurd levels) and in blocks of every length around their
// vector widths and stretches.
static std::uint32_t bitsOf (float x)
{
    // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which == does not. Copying
    // the bytes avoids reading a float through another type's pointer.
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

TEST (OutputSaturator, EveryVectorPathGivesTheBaselineBitForBit)
{
    const auto widest = widestVectorPath();
    if (widest == VectorPath::baseline)
        GTEST_SKIP() << "this processor runs only the baseline loop";

    const int n = 20000;
    std::mt19937 rng (9);
    std::uniform_real_distribution<double> level (-2.0, 2.0);
    std::vector<float> inLeft ((size_t) n), inRight ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        inLeft[(size_t) i] = (float) level (rng);
        inRight[(size_t) i] = (float) (0.3 * level (rng));
    }
    const float broken[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, -0.0f };
    // Left positions run from 5000 to 5035 in sevens, right ones from 9000 to 9025 in fives, so a
    // broken value in one channel sits beside ordinary noise in the other.
    for (int k = 0; k < 6; ++k)
        inLeft[(size_t) (5000 + 7 * k)] = inRight[(size_t) (9000 + 5 * k)] = broken[k];

    for (const double fs : { 44100.0, 96000.0 })
    {
        OutputSaturator baseline;
        // The limit is set before prepare here and below, and vectorPath is read only after both.
        baseline.setVectorPathLimit (VectorPath::baseline);
        baseline.prepare (fs);
        ASSERT_EQ (baseline.vectorPath(), VectorPath::baseline);
        auto expectedLeft = inLeft, expectedRight = inRight;
        std::uniform_int_distribution<int> blockLength (1, 150);
        // The lengths are recorded so that each wider path replays the same blocks and its state
        // can be compared after each one.
        std::vector<int> blocks;
        std::vector<OutputSaturator::Core> expectedStates; // the filters' double states show what float output hides
        for (int start = 0; start < n;)
        {
            blocks.push_back (std::min (blockLength (rng), n - start));
            baseline.process (expectedLeft.data() + start, expectedRight.data() + start, blocks.back());
            expectedStates.push_back (baseline.getCore());
            start += blocks.back();
        }

        for (const auto path : { VectorPath::avx2, VectorPath::avx512 })
        {
            OutputSaturator wide;
            wide.setVectorPathLimit (path);
            wide.prepare (fs);
            // The setting is only an upper limit, so the path really in use has to be checked. An
            // unsupported one is passed over with a message, leaving the others to run.
            if (wide.vectorPath() != path)
            {
                std::printf ("[ SKIPPED  ] %s: not supported by this processor\n", vectorPathName (path));
                continue;
            }
            auto left = inLeft, right = inRight;
            int start = 0;
            for (size_t b = 0; b < blocks.size(); ++b)
            {
                wide.process (left.data() + start, right.data() + start, blocks[b]);
                start += blocks[b];
                // A byte comparison: a different sign of zero already fails, and any padding
                // inside Core would count too. Checking after each block narrows down where two
                // paths part.
                ASSERT_EQ (std::memcmp (&wide.getCore(), &expectedStates[b], sizeof (OutputSaturator::Core)), 0)
                    << vectorPathName (path) << ", " << fs << " Hz, state after block " << b;
            }
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (bitsOf (left[(size_t) i]), bitsOf (expectedLeft[(size_t) i]))
                    << vectorPathName (path) << ", " << fs << " Hz, left sample " << i;
                ASSERT_EQ (bitsOf (right[(size_t) i]), bitsOf (expectedRight[(size_t) i]))
                    << vectorPathName (path) << ", " << fs << " Hz, right sample " << i;
            }
        }
    }
}

//==============================================================================
TEST (OutputSaturator, SameInputGivesNearlyTheSameOutputAtEveryRate)
{
    struct Measured { double low, high, top, bottom; };
    // Runs two tones at once and returns their fitted amplitudes and the extremes of the settled
    // half.
    auto measure = [] (double fs)
    {
        OutputSaturator sat;
        sat.prepare (fs);
        const auto low = sine (fs, 200.0, 0.4, 1.0), high = sine (fs, 3000.0, 0.3, 1.0);
        std::vector<float> left (low.size());
        // The sum can approach 0.7, which times the drive of about 2.09 is 1.46, just past the
        // shaper's last entry.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = low[i] + high[i]; // drives the shaper into its curved region
        auto right = left;
        run (sat, left, right, 512);
        const auto tail = left.begin() + (long) (left.size() / 2);
        return Measured { fittedAmplitude (left, left.size() / 2, 200.0, fs),
                          fittedAmplitude (left, left.size() / 2, 3000.0, fs),
                          *std::max_element (tail, left.end()), *std::min_element (tail, left.end()) };
    };

    // 48 kHz is the yardstick. The tones are compared as ratios within 0.5 percent, the extremes
    // as absolute differences.
    const Measured reference = measure (48000.0);
    EXPECT_GT (reference.top, 0.4); // the shaper is really working
    for (double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        const Measured m = measure (fs);
        EXPECT_NEAR (m.low / reference.low, 1.0, 0.005);
        EXPECT_NEAR (m.high / reference.high, 1.0, 0.005);
        EXPECT_NEAR (m.top, reference.top, 0.005);
        EXPECT_NEAR (m.bottom, reference.bottom, 0.005);
    }
}

TEST (OutputSaturator, ChannelsAreIndependentAndRightMayBeAbsent)
{
    const double fs = 48000.0;
    const auto x = sine (fs, 500.0, 0.9, 0.2);

    // Returns the left output for a given right input. The right signal is taken by value because
    // processing overwrites it, and it must be as long as x whenever it is passed.
    auto leftWith = [&] (std::vector<float> rightIn, bool passRight)
    {
        OutputSaturator sat;
        sat.prepare (fs);
        auto left = x;
        for (size_t start = 0; start < left.size(); start += 100)
            sat.process (left.data() + start, passRight ? rightIn.data() + start : nullptr,
                         (int) std::min<size_t> (100, left.size() - start));
        return left;
    };

    const auto a = leftWith (sine (fs, 70.0, 0.5, 0.2), true);
    // Neither another frequency nor a much louder level on the right may change a single left
    // sample.
    EXPECT_EQ (a, leftWith (sine (fs, 5000.0, 2.0, 0.2), true));
    EXPECT_EQ (a, leftWith ({}, false));
    // Guards against the equalities above holding only because nothing was processed.
    EXPECT_NE (a, x);
}

TEST (OutputSaturator, PrepareRestartsFiltersAndOffset)
{
    OutputSaturator sat;
    sat.prepare (48000.0);
    auto first = sine (48000.0, 1000.0, 0.5, 0.05), firstR = first;
    // Copied before run overwrites the signal, for the second pass.
    const auto input = first;
    run (sat, first, firstR, 64);

    std::vector<float> junk (333, 0.7f), junkR = junk; // odd length flips the offset phase
    run (sat, junk, junkR, 64);

    // Without a full reset the filters would still hold the constant 0.7 and the offset would
    // start on the wrong sign after 2400 + 333 samples.
    sat.prepare (48000.0);
    auto again = input, againR = input;
    run (sat, again, againR, 64);
    EXPECT_EQ (first, again);
}

// A fed signal (a lowpass section on two sends, a level, the dry signal added) gives, on every loop
// this processor runs, what computing that signal first and then processing it gives, bit for bit:
// with a constant and a moving level, over blocks of every length around the loops' widths and
// stretches; the section's states come back as computed, and a block whose fed signal is not
// finite (a NaN in the dry signal, then an infinity in a send that stays in the states) says so.
TEST (OutputSaturator, FedSignalGivesWhatComputingItFirstGives)
{
    // Long enough for ordinary blocks, then the NaN at 4100, ordinary blocks again and the
    // infinity at 5500 with blocks after it.
    const int n = 6000;
    std::mt19937 rng (21);
    std::uniform_real_distribution<float> level (-1.5f, 1.5f), gain (0.2f, 0.9f);
    std::vector<float> send[2], dry[2], levels ((size_t) n);
    for (int c = 0; c < 2; ++c)
    {
        send[c].resize ((size_t) n);
        dry[c].resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            send[c][(size_t) i] = level (rng), dry[c][(size_t) i] = 0.5f * level (rng);
    }
    for (auto& l : levels)
        l = gain (rng);
    // The NaN enters after the section, through the dry signal, so only its own block is reported.
    // The infinity enters the section and spoils the blocks that follow as well.
    const int nanAt = 4100, infinityAt = 5500;
    dry[1][(size_t) nanAt] = std::numeric_limits<float>::quiet_NaN();
    send[0][(size_t) infinityAt] = std::numeric_limits<float>::infinity();

    // A lowpass at 2 kHz, 48 kHz, Q 0.707, as the chain tunes its sections.
    const float g = (float) std::tan (pi * 2000.0 / 48000.0), r2 = (float) (1.0 / 0.70710677f);
    // With g about 0.1317 and r2 about 1.414, h is 1 / 1.2035 = 0.831 and gr is 1.546.
    // Precomputing them leaves only products and sums per sample.
    const float h = (float) (1.0 / (1.0 + r2 * g + g * g)), gr = g + r2;

    std::uniform_int_distribution<int> blockLength (1, 150);
    std::vector<int> blocks;
    for (int start = 0; start < n; start += blocks.back())
        blocks.push_back (std::min (blockLength (rng), n - start));

    for (const bool moving : { false, true })
    {
        // The reference: the signal computed sample by sample, then the baseline loop.
        OutputSaturator baseline;
        baseline.setVectorPathLimit (VectorPath::baseline);
        baseline.prepare (48000.0);
        std::vector<float> expected[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        std::vector<bool> expectedFinite;
        std::vector<std::array<float, 4>> expectedStates;
        // The section starts from rest for each level mode, so a new Feed has to start with zero
        // states too.
        float z1[2] {}, z2[2] {};
        for (int start = 0, b = 0; start < n; start += blocks[(size_t) b++])
        {
            bool finite = true;
            for (int i = start; i < start + blocks[(size_t) b]; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    // Solves for the highpass output from the old states. Each state is then
                    // replaced only after its old value has been used, and the operations keep
                    // this order because the results are compared bit for bit.
                    const float yHP = h * (send[c][(size_t) i] - z1[c] * gr - z2[c]);
                    const float yBP = yHP * g + z1[c];
                    z1[c] = yHP * g + yBP;
                    const float yLP = yBP * g + z2[c];
                    z2[c] = yBP * g + yLP;
                    const float y = yLP * (moving ? levels[(size_t) i] : 0.6f) + dry[c][(size_t) i];
                    expected[c][(size_t) i] = y;
                    // Judged on the signal before saturation, as the saturator's own output stays
                    // finite even for broken input.
                    finite = finite && std::isfinite (y);
                }
            // Works in place, so expected now holds the saturated output.
            baseline.process (expected[0].data() + start, expected[1].data() + start, blocks[(size_t) b]);
            expectedFinite.push_back (finite);
            // Both first states, then both second states, the order in which got is filled below.
            expectedStates.push_back ({ z1[0], z1[1], z2[0], z2[1] });
        }

        for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
        {
            SCOPED_TRACE (std::string (vectorPathName (path)) + (moving ? ", moving level" : ", constant level"));
            OutputSaturator fed;
            fed.setVectorPathLimit (path);
            fed.prepare (48000.0);
            if (fed.vectorPath() != path)
            {
                std::printf ("[ SKIPPED  ] %s: not supported by this processor\n", vectorPathName (path));
                continue;
            }
            OutputSaturator::Feed feed;
            for (int c = 0; c < 2; ++c)
                feed.send[c] = send[c].data(), feed.dry[c] = dry[c].data();
            // A null pointer selects the constant level; otherwise there is one level per sample.
            feed.levels = moving ? levels.data() : nullptr;
            feed.level = 0.6f;
            feed.g = g, feed.h = h, feed.gr = gr;
            // 7.0 lies far outside the saturator's limits, so a sample left unwritten could not
            // pass.
            std::vector<float> left ((size_t) n, 7.0f), right ((size_t) n, 7.0f);
            for (int start = 0, b = 0; start < n; start += blocks[(size_t) b++])
            {
                // The feed's pointers index the whole signal; each block starts where it stands.
                OutputSaturator::Feed block = feed;
                for (int c = 0; c < 2; ++c)
                    block.send[c] += start, block.dry[c] += start;
                // Only a real pointer is advanced: the null that selects the constant level must
                // stay null.
                if (moving)
                    block.levels += start;
                fed.process (block, left.data() + start, right.data() + start, blocks[(size_t) b]);
                // Only the states go back into feed; its pointers stay at the start, since each
                // block adds its own offset.
                feed.z1[0] = block.z1[0], feed.z1[1] = block.z1[1], feed.z2[0] = block.z2[0], feed.z2[1] = block.z2[1];
                ASSERT_EQ (block.finite, (bool) expectedFinite[(size_t) b]) << "block " << b << " at " << start;
                const auto& states = expectedStates[(size_t) b];
                const float got[4] = { block.z1[0], block.z1[1], block.z2[0], block.z2[1] };
                // An infinity soon turns the states into NaN: the next sample gives a highpass of
                // -inf, and -inf x g + inf is NaN. Payloads may differ between loops, so there
                // only being NaN counts; otherwise the bits must agree.
                for (int k = 0; k < 4; ++k)
                    if (! std::isnan (states[(size_t) k]))
                        ASSERT_EQ (bitsOf (got[k]), bitsOf (states[(size_t) k])) << "block " << b << ", state " << k;
                    else
                        ASSERT_TRUE (std::isnan (got[k])) << "block " << b << ", state " << k;
            }
            for (int i = 0; i < n; ++i)
            {
                // Checked over the whole length, including the blocks reported as not finite.
                ASSERT_EQ (bitsOf (left[(size_t) i]), bitsOf (expected[0][(size_t) i])) << "left sample " << i;
                ASSERT_EQ (bitsOf (right[(size_t) i]), bitsOf (expected[1][(size_t) i])) << "right sample " << i;
            }
        }
    }
}
