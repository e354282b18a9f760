/*
 * Checks four single-precision approximations, exp2, sinTwoPi, tanPi and tanh, against the
 * standard library in double precision. The first test walks a table of ranges and passes each
 * entry to worstError, which returns the largest error and the input where it occurred. The
 * remaining tests pin exact properties a grid maximum can't show: symmetry, periodicity, monotonic
 * steps, saturation and the result for NaN. The tests share no state and can run in any order.
 */
#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

struct AccuracyCase
{
    std::string name;
    std::function<float (float)> approximation;
    // Evaluated in double, so its own rounding stays far below bounds near 1e-7.
    std::function<double (double)> reference;
    float low, high;
    bool relative; // relative error, else absolute
    double bound;  // the maximum error the header states
};

// Largest error over a dense grid of the range (about two million points, both ends included).
double worstError (const AccuracyCase& c, float& where)
{
    constexpr int points = 1 << 21;
    double worst = 0.0;
    for (int k = 0; k <= points; ++k)
    {
        // The reference gets the same rounded float as the approximation, so rounding the grid
        // position doesn't count as error.
        const auto x = (float) (c.low + (double) (c.high - c.low) * k / points);
        const double ref = c.reference ((double) x);
        // A zero reference falls back to absolute error: the range -3 to 3 hits x = 0 exactly at k
        // = 2^20.
        const double error = std::fabs ((double) c.approximation (x) - ref) / (c.relative && ref != 0.0 ? std::fabs (ref) : 1.0);
        if (! (error <= worst)) // NaN counts as the worst
            worst = error, where = x;
    }
    return worst;
}
} // namespace

TEST (VectorMath, StaysWithinItsStatedErrorOverItsRange)
{
    // The wide sine reference drops whole turns before multiplying by pi: p = 63.75 becomes -0.25,
    // giving -1. The tangent range stops short of the pole at 0.5.
    const AccuracyCase cases[] = {
        { "exp2", vectormath::exp2, [] (double x) { return std::exp2 (x); }, -126.0f, 127.0f, true, 2.5e-7 },
        { "exp2 near 0", vectormath::exp2, [] (double x) { return std::exp2 (x); }, -2.0f, 2.0f, true, 2.5e-7 },
        { "sinTwoPi", vectormath::sinTwoPi, [] (double p) { return std::sin (2.0 * pi * (p - std::round (p))); }, -64.0f, 64.0f, false, 2.0e-7 },
        { "sinTwoPi one turn", vectormath::sinTwoPi, [] (double p) { return std::sin (2.0 * pi * p); }, 0.0f, 1.0f, false, 2.0e-7 },
        { "tanPi", vectormath::tanPi, [] (double u) { return std::tan (pi * u); }, 1.0e-6f, 0.4999f, true, 3.0e-7 },
        { "tanh", vectormath::tanh, [] (double x) { return std::tanh (x); }, -20.0f, 20.0f, false, 1.5e-7 },
        { "tanh relative", vectormath::tanh, [] (double x) { return std::tanh (x); }, -3.0f, 3.0f, true, 4.0e-7 },
    };

    for (const auto& c : cases)
    {
        float where = 0.0f;
        // The result must lie within a band: for a bound of 2.5e-7, above 1.25e-8 and no higher
        // than the bound. Making an approximation much more accurate therefore means lowering its
        // bound here too.
        const double worst = worstError (c, where);
        EXPECT_LE (worst, c.bound) << c.name << ": worst at " << where;
        // the bounds are measured, not loose guesses: a much better result means the grid or the
        // reference has gone wrong
        EXPECT_GT (worst, 0.05 * c.bound) << c.name;
    }
}

TEST (VectorMath, Exp2IsExactAtIntegersAndSaturatesOutsideItsRange)
{
    for (int k = -126; k <= 127; ++k)
        ASSERT_EQ (vectormath::exp2 ((float) k), std::ldexp (1.0f, k)) << k;

    // Inputs beyond the range stick at the end values: 128.5 gives 2^127, not infinity, and NaN
    // gives the low end.
    const float lowest = std::ldexp (1.0f, -126), highest = std::ldexp (1.0f, 127);
    const struct { float in, out; } limits[] = {
        { -127.5f, lowest }, { -1.0e30f, lowest }, { -std::numeric_limits<float>::infinity(), lowest },
        { std::numeric_limits<float>::quiet_NaN(), lowest },
        { 128.5f, highest }, { 1.0e30f, highest }, { std::numeric_limits<float>::infinity(), highest },
    };
    for (const auto& l : limits)
        EXPECT_EQ (vectormath::exp2 (l.in), l.out) << l.in;
}

TEST (VectorMath, SinTwoPiIsPeriodicAndOddWithItsTurningPoints)
{
    EXPECT_EQ (vectormath::sinTwoPi (0.0f), 0.0f);
    EXPECT_NEAR (vectormath::sinTwoPi (0.25f), 1.0f, 2.0e-7);
    EXPECT_NEAR (vectormath::sinTwoPi (0.75f), -1.0f, 2.0e-7);
    EXPECT_NEAR (vectormath::sinTwoPi (0.5f), 0.0f, 2.0e-7);
    for (float p = -0.5f; p <= 0.5f; p += 0.001953125f) // steps of 2^-9: p + k stays exact
    {
        EXPECT_EQ (vectormath::sinTwoPi (-p), -vectormath::sinTwoPi (p)) << p;
        // With the oddness check, this forces an exact zero at half a turn: f(0.5) equals both
        // f(-0.5) and -f(-0.5).
        for (const float k : { -3.0f, 1.0f, 7.0f })
            EXPECT_EQ (vectormath::sinTwoPi (p + k), vectormath::sinTwoPi (p)) << p << " + " << k;
        EXPECT_LE (std::fabs (vectormath::sinTwoPi (p)), 1.0f) << p;
    }
    EXPECT_TRUE (std::isnan (vectormath::sinTwoPi (std::numeric_limits<float>::quiet_NaN())));
}

TEST (VectorMath, TanPiRisesSteadilyAcrossQuarterTurn)
{
    EXPECT_EQ (vectormath::tanPi (0.0f), 0.0f);
    EXPECT_NEAR (vectormath::tanPi (0.25f), 1.0f, 3.0e-7);
    // one float step at a time through the reflection at a quarter, where the two forms meet
    float previous = vectormath::tanPi (0.2499f);
    // nextafter visits every float in between; equal neighbours pass, a drop or NaN fails.
    for (float u = std::nextafter (0.2499f, 1.0f); u <= 0.2501f; u = std::nextafter (u, 1.0f))
    {
        const float t = vectormath::tanPi (u);
        ASSERT_GE (t, previous) << u;
        previous = t;
    }
}

TEST (VectorMath, TanhIsOddBoundedAndSaturates)
{
    for (float x = 0.0f; x <= 12.0f; x += 0.00390625f)
    {
        const float t = vectormath::tanh (x);
        ASSERT_EQ (vectormath::tanh (-x), -t) << x;
        ASSERT_LE (t, 1.0f) << x;
        ASSERT_GE (t, 0.0f) << x;
    }
    // tanh(10) is about 4e-9 below 1, less than half a float step, so exactly 1 is the correctly
    // rounded result.
    for (const float x : { 10.0f, 50.0f, 1.0e30f, std::numeric_limits<float>::infinity() })
        EXPECT_EQ (vectormath::tanh (x), 1.0f) << x;
    // Unlike sinTwoPi, which passes NaN on, tanh must turn it into a number within its bounds.
    const float nan = vectormath::tanh (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (nan >= -1.0f && nan <= 1.0f);
}
