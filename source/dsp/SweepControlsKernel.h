// The sweep's control loop, written once and built for each vector path: each translation unit
// includes this file inside an unnamed namespace, after SweepControls.h, and is built with
// -fno-trapping-math (so that the selects below become blends and the loops vector code) and
// without fused multiply-adds (so that every path rounds alike). Only plain arithmetic on arrays:
// the compiler picks the vector width of the file's instruction set. (The standard headers it needs
// come with SweepControls.h, outside the namespace.)

namespace sweep
{
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double halfPiHigh = 1.5707963267948966;     // pi / 2 rounded to double
constexpr double halfPiLow = 6.123233995736766e-17;   // pi / 2 - halfPiHigh
constexpr double roundingMagic = 6755399441055744.0; // 1.5 * 2^52
constexpr float roundingMagicSingle = 12582912.0f;   // 1.5 * 2^23

// The bits of a value as another type of the same size (std::bit_cast, which C++17 lacks).
template <typename To, typename From>
inline To bitCast (From from) noexcept
{
    static_assert (sizeof (To) == sizeof (From), "same size");
    To to;
    std::memcpy (&to, &from, sizeof (to));
    return to;
}

// The results are rounded to float, so the approximations stop where their error stays below 1e-9
// of the value (a sixtieth of a float's last place): the float is the nearest one to the true
// value, or where the true value lies within 1e-9 of a rounding boundary, its neighbour. The sine's
// and the power's polynomials interpolate the function at the Chebyshev nodes of their interval
// (close to the best of their degree); the tests measure their error over the whole interval.

// sin (t) for |t| <= pi / 2 as t + t^3 p(t^2), p of degree 4 (to 3e-10 of sin (t)), in double, or
// in float for the waves sine below.
template <typename T>
inline T sinHalfTurn (T t) noexcept
{
    const T t2 = t * t;
    auto p = (T) -2.3794435846152163e-8;
    p = p * t2 + (T) 2.7518836795014325e-6;
    p = p * t2 - (T) 1.9840702397618164e-4;
    p = p * t2 + (T) 8.3333292594368060e-3;
    p = p * t2 - (T) 1.6666666541217903e-1;
    return t + t * t2 * p;
}

// sin of an angle in radians, for |a| < 2^40: reduced in half turns (exactly, apart from the one
// rounding of a / pi) to f in [-0.5, 0.5] around the nearest whole k, sin (a) = (-1)^k sin (pi f),
// the sign taken from k's lowest bit.
inline double sine (double a) noexcept
{
    const double halfTurns = a * (1.0 / pi);
    const double shifted = halfTurns + roundingMagic; // k in the low mantissa bits
    const double f = halfTurns - (shifted - roundingMagic);
    const double s = sinHalfTurn (pi * f);
    return bitCast<double> (bitCast<std::uint64_t> (s) ^ (bitCast<std::uint64_t> (shifted) << 63));
}

// Where the upper half's choices are plain selects on its comparison, the compiler threads the
// code between them (both series) into two copies; a mask of the comparison keeps one.
inline double selectBits (std::uint64_t mask, double ifSet, double ifClear) noexcept
{
    return bitCast<double> ((bitCast<std::uint64_t> (ifSet) & mask) | (bitCast<std::uint64_t> (ifClear) & ~mask));
}

// tan (u) for u in [0, pi / 2): tan (w) for |w| <= pi / 4 as w N(w^2) / D(w^2), the fifth
// convergent of Lambert's continued fraction w / (1 - w^2 / (3 - w^2 / (5 - ...))), good to 6e-11
// of the value; above pi / 4 as cot (pi / 2 - u) = D / (w N), with pi / 2 - u exact.
inline double tangent (double u) noexcept
{
    const std::uint64_t upper = 0u - (std::uint64_t) (u > 0.25 * pi);
    const double w = selectBits (upper, (halfPiHigh - u) + halfPiLow, u);
    const double z = w * w;
    const double numerator = w * (1.0 + z * (-4.0 / 33.0 + z * (1.0 / 495.0)));
    const double denominator = 1.0 + z * (-5.0 / 11.0 + z * (2.0 / 99.0 + z * (-1.0 / 10395.0)));
    return selectBits (upper, denominator, numerator) / selectBits (upper, numerator, denominator);
}

// 2^x: 2^round(x) from the exponent bits times 2^f, f in [-0.5, 0.5], by a polynomial of degree 7
// (to 1.2e-10 of 2^f). |x| is held to 60, beyond which every swept cutoff ends at one of its limits
// anyway; NaN stays NaN.
inline double power2 (float x) noexcept
{
    const auto held = (double) (x < -60.0f ? -60.0f : (x > 60.0f ? 60.0f : x)); // (in float: twice the lanes)
    const double shifted = held + roundingMagic; // the rounded integer in the low mantissa bits
    const double f = held - (shifted - roundingMagic);
    double p = 1.5310082026189776e-5;
    p = p * f + 1.5469731913299257e-4;
    p = p * f + 1.3333450557189508e-3;
    p = p * f + 9.6180256031652790e-3;
    p = p * f + 5.5504109412186045e-2;
    p = p * f + 2.4022651213593738e-1;
    p = p * f + 6.9314718054592870e-1;
    p = p * f + 1.0; // (exact at whole powers, 2^0 = 1 above all)
    // The low bits of shifted hold n as a two's-complement integer.
    const auto scale = bitCast<double> ((bitCast<std::uint64_t> (shifted) + 1023u) << 52);
    return p * scale; // NaN: p is NaN
}

// sin of an angle in radians in single precision (twice the lanes of double), for the waves sine,
// whose value feeds no tangent: within 2.25 float units in the last place of the true sine (sinf:
// 0.56; the double sine rounded to float: 0.51). For |a| <= 8192 (the chain's angles stay within
// 2 pi): a less k pi, k the nearest integer to a / pi, in three parts of pi whose products with k
// are exact, then sinHalfTurn on [-pi / 2, pi / 2], negated for odd k. (The LFO's sine and the
// power stay in double: near the ceiling a unit of the cutoff moves the tangent by fifty of its own.)
inline float sineSingle (float a) noexcept
{
    const float shifted = a * 0.318309886f + roundingMagicSingle; // k in the low mantissa bits
    const float k = shifted - roundingMagicSingle;
    float t = a - k * 3.140625f;
    t = t - k * 9.67502593994140625e-4f;
    t = t - k * 1.509957990978376432e-7f;
    const float s = sinHalfTurn (t);
    return bitCast<float> (bitCast<std::uint32_t> (s) ^ (bitCast<std::uint32_t> (shifted) << 31));
}

} // namespace sweep

// The steps of the sweep, each rounded to float where the chain used to round the library calls
// this replaces: sinf of the float angle phase x 6.2831855, powf (2, x), and tan in double of
// pi x cutoff / rate, here (cutoff x pi / rate): that rounding moves the angle by a unit of a
// double's last place at most, against the float tangent's 6e-8.
inline float sineLevel (float phase) noexcept { return (float) sweep::sine ((double) (phase * 6.2831855f)); }

inline float sweptCutoff (float level, float excursion, float base, float ceiling) noexcept
{
    const float cutoff = (float) sweep::power2 (level * excursion) * base;
    return cutoff < 20.0f ? 20.0f : (cutoff < ceiling ? cutoff : ceiling);
}

inline float stageTangent (float cutoff, double radiansPerHertz) noexcept
{
    return (float) sweep::tangent ((double) cutoff * radiansPerHertz);
}

inline float stageGain (float damping, float g) noexcept
{
    return (float) (1.0 / (1.0 + (double) (damping * g) + (double) (g * g)));
}

// Whether every sample of the stretch has the first one's cutoff: no glide, and either no
// excursion (with levels whose sine or value is finite, so that level x 0 is 0) or a level that
// stays put (every shape but the sine holds its level between steps).
inline bool cutoffHolds (const SweepControls& c, int n) noexcept
{
    if (c.gliding != nullptr)
        return false;
    const float* const lfo = c.lfo;
    unsigned differs = 0;
    if (c.excursion == 0.0f)
    {
        for (int i = 0; i < n; ++i)
            differs |= (unsigned) ! (lfo[i] >= -1.0e6f) | (unsigned) ! (lfo[i] <= 1.0e6f);
        return differs == 0;
    }
    if (c.lfoIsSinePhase)
        return false;
    const float first = lfo[0];
    for (int i = 0; i < n; ++i)
        differs |= (unsigned) (lfo[i] != first);
    return differs == 0;
}

inline void runSweep (SweepControls& c, int n) noexcept
{
    const float* const lfo = c.lfo;
    const float* const gliding = c.gliding;
    float* const tangent = c.tangent;
    float* const butterworthGain = c.butterworthGain;
    float* const resonantGain = c.resonantGain;
    const float base = c.baseCutoff, excursion = c.excursion, ceiling = c.ceiling;
    const float rb = c.butterworthDamping, rr = c.resonantDamping;
    const double radiansPerHertz = sweep::pi / c.sampleRate;

    if (cutoffHolds (c, n))
    {
        // One cutoff for the stretch: its tangent and gains once.
        const float cutoff = sweptCutoff (c.lfoIsSinePhase ? sineLevel (lfo[0]) : lfo[0], excursion, base, ceiling);
        const float g = stageTangent (cutoff, radiansPerHertz);
        const float hb = stageGain (rb, g), hr = stageGain (rr, g);
        for (int i = 0; i < n; ++i)
        {
            tangent[i] = g;
            butterworthGain[i] = hb;
            resonantGain[i] = hr;
        }
        c.lastCutoff = cutoff;
    }
    else
    {
        // The LFO's level (its sine first, into the tangent array), the swept cutoff, its tuning.
        const float* values = lfo;
        if (c.lfoIsSinePhase)
        {
            for (int i = 0; i < n; ++i)
                tangent[i] = sineLevel (lfo[i]);
            values = tangent;
        }
        if (gliding != nullptr)
            for (int i = 0; i < n; ++i)
                tangent[i] = sweptCutoff (values[i], excursion, gliding[i], ceiling);
        else
            for (int i = 0; i < n; ++i)
                tangent[i] = sweptCutoff (values[i], excursion, base, ceiling);
        c.lastCutoff = tangent[n - 1];

        for (int i = 0; i < n; ++i)
        {
            const float g = stageTangent (tangent[i], radiansPerHertz);
            tangent[i] = g;
            butterworthGain[i] = stageGain (rb, g);
            resonantGain[i] = stageGain (rr, g);
        }
    }

    const float* const phase = c.wavesPhase;
    float* const amplitude = c.amplitude;
    const float depth = c.amplitudeDepth;
    for (int i = 0; i < n; ++i)
        amplitude[i] = (sweep::sineSingle (phase[i] * 6.2831855f) * 0.5f + 0.5f) * depth;
}
