#pragma once

#include <cstdint>
#include <cstring>

/** Single-precision elementary functions for per-sample control values, written
    without branches or tables, so that a loop over an array of them compiles to
    vector code for the instruction set of the file that includes it. The compiler
    turns the selects into blends only where it may evaluate both sides, that is
    in files built with -fno-trapping-math (nothing here relies on floating-point
    exceptions). Maximum errors against double-precision references, measured
    with and without fused multiply-adds (tests/dsp/VectorMathTest.cpp):

    | function      | for                     | max. error                          |
    |---------------|-------------------------|-------------------------------------|
    | exp2 (x)      | x in [-126, 127]        | 2.5e-7 relative                     |
    | sinTwoPi (p)  | p in [-2^22, 2^22]      | 2.0e-7 absolute                     |
    | tanPi (u)     | u in [0, 0.4999]        | 3.0e-7 relative                     |
    | tanh (x)      | any x                   | 1.5e-7 absolute, 4.0e-7 relative    |

    Outside its range exp2 saturates at 2^-126 and 2^127; tanPi is for tunings
    below Nyquist (u = cutoff / rate). The error of tanPi is that of tan (pi u)
    for the float u it is given: rounding u itself costs up to pi u (1 + t^2) / t
    times its relative error, about 50 times near u = 0.49. */
namespace vectormath
{
namespace detail
{
inline float fromBits (std::uint32_t b) noexcept
{
    float f;
    std::memcpy (&f, &b, sizeof (f));
    return f;
}

inline std::uint32_t toBits (float f) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof (b));
    return b;
}

/** Nearest integer as a float, for |x| < 2^22 (adds and removes 1.5 * 2^23). */
inline float roundNearest (float x) noexcept
{
    constexpr float magic = 12582912.0f;
    return (x + magic) - magic;
}
} // namespace detail

/** 2^x. NaN gives 2^-126, like everything below -126. */
inline float exp2 (float x) noexcept
{
    x = x > -126.0f ? x : -126.0f; // written so that NaN takes the limit
    x = x < 127.0f ? x : 127.0f;
    const float n = detail::roundNearest (x);
    const float f = x - n; // in [-0.5, 0.5], exact
    // 2^f = e^(f ln 2) by its series to the sixth power, the last two terms tuned
    float p = 1.5353362e-4f;
    p = p * f + 1.3398874e-3f;
    p = p * f + 9.6180428e-3f;
    p = p * f + 5.5504108e-2f;
    p = p * f + 2.4022652e-1f;
    p = p * f + 6.9314718e-1f;
    p = p * f + 1.0f;
    const auto exponent = static_cast<std::uint32_t> (static_cast<std::int32_t> (n) + 127) << 23;
    return p * detail::fromBits (exponent);
}

namespace detail
{
/** sin (pi v) and cos (pi v) for v in [-0.25, 0.25], by their series. */
inline float sinPiSmall (float v) noexcept
{
    const float t = 3.14159265358979f * v, t2 = t * t;
    float p = -2.5052108e-8f;
    p = p * t2 + 2.7557319e-6f;
    p = p * t2 - 1.9841270e-4f;
    p = p * t2 + 8.3333333e-3f;
    p = p * t2 - 1.6666667e-1f;
    return t + t * t2 * p;
}

inline float cosPiSmall (float v) noexcept
{
    const float t = 3.14159265358979f * v, t2 = t * t;
    float p = -2.7557319e-7f;
    p = p * t2 + 2.4801587e-5f;
    p = p * t2 - 1.3888889e-3f;
    p = p * t2 + 4.1666667e-2f;
    p = p * t2 - 0.5f;
    return 1.0f + t2 * p;
}
} // namespace detail

/** sin (2 pi p), for phases p in [-2^22, 2^22]: the fraction of p sets the value. */
inline float sinTwoPi (float phase) noexcept
{
    const float x = phase - detail::roundNearest (phase); // [-0.5, 0.5], exact
    // sin (pi - a) = sin (a): fold |2x| > 0.5 back into [-0.5, 0.5]
    const float half = x < 0.0f ? -0.5f : 0.5f;
    const float twice = 2.0f * x;
    const float v = (twice > 0.5f || twice < -0.5f) ? 2.0f * half - twice : twice; // exact
    return detail::sinPiSmall (v);
}

/** tan (pi u) for u in [0, 0.4999] (a tuning below Nyquist, u = cutoff / rate). */
inline float tanPi (float u) noexcept
{
    // above a quarter, tan (pi u) = cot (pi (1/2 - u)), and 1/2 - u is exact
    const bool upper = u > 0.25f;
    const float v = upper ? 0.5f - u : u;
    const float s = detail::sinPiSmall (v), c = detail::cosPiSmall (v);
    return (upper ? c : s) / (upper ? s : c); // one division, so the selects stay branch-free
}

/** Hyperbolic tangent. NaN gives a value in [-1, 1]. */
inline float tanh (float x) noexcept
{
    const float a = x < 0.0f ? -x : x;
    // small: the odd series to x^9
    const float a2 = a * a;
    float p = 2.1869488e-2f;
    p = p * a2 - 5.3968254e-2f;
    p = p * a2 + 1.3333333e-1f;
    p = p * a2 - 3.3333333e-1f;
    const float small = a + a * a2 * p;
    // large: 1 - 2 / (e^(2a) + 1)
    const float large = 1.0f - 2.0f / (exp2 (2.8853900817779268f * a) + 1.0f);
    const float t = a < 0.25f ? small : large;
    return x < 0.0f ? -t : t;
}
} // namespace vectormath
