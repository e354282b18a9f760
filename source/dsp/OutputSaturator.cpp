#include "dsp/OutputSaturator.h"
#include "dsp/OutputSaturatorDesign.h"
#include "dsp/SampleChecks.h"
#include "dsp/TptFilter.h"

#include <algorithm>
#include <cmath>

#if BATHYRA_SSE2
 #include <emmintrin.h>
#endif

namespace
{
using Curve = OutputSaturator::Curve;

/** Degree-6 Lagrange polynomial in the entry index through 0 at entry 0, the
    known rows at 1, 50, 100, 150 and 199 and the known last step (as the value at
    198). The curves are smooth enough for this to stay monotone with steps that
    change monotonically. The slight alternation between neighbouring steps of the
    second curve is left out. */
constexpr Curve makeCurve (const SaturatorDesign::CurveRows& r)
{
    const double xs[7] = { 0.0, 1.0, 50.0, 100.0, 150.0, 198.0, 199.0 };
    const double ys[7] = { 0.0, r.entry1, r.entry50, r.entry100, r.entry150, r.entry199 - r.lastStep, r.entry199 };
    Curve curve {};

    for (int i = 0; i < OutputSaturator::curveSize; ++i)
    {
        double sum = 0.0;

        for (int a = 0; a < 7; ++a)
        {
            double term = ys[a];
            for (int b = 0; b < 7; ++b)
                if (b != a)
                    term *= (i - xs[b]) / (xs[a] - xs[b]);
            sum += term;
        }

        curve[(size_t) i] = static_cast<float> (sum);
    }

    return curve;
}

constexpr Curve curveP = makeCurve (SaturatorDesign::positiveRows);
constexpr Curve curveN = makeCurve (SaturatorDesign::negativeRows);
constexpr Curve curveTable = makeCurve (SaturatorDesign::secondRows);

/** The curves widened once to double (exactly), P and N side by side so the sign
    of the shaper input picks its row by index rather than by a branch. */
struct WideCurves
{
    double shaper[2][OutputSaturator::curveSize]; // [0] = P, [1] = N
    double second[OutputSaturator::curveSize];
};

constexpr WideCurves widen()
{
    WideCurves w {};
    for (int i = 0; i < OutputSaturator::curveSize; ++i)
    {
        w.shaper[0][i] = curveP[(size_t) i];
        w.shaper[1][i] = curveN[(size_t) i];
        w.second[i] = curveTable[(size_t) i];
    }
    return w;
}

constexpr WideCurves wide = widen();

/** min (v, 199) without a branch (signs and levels of audio are unpredictable);
    NaN gives 199. */
inline double clampPosition (double v) noexcept
{
#if BATHYRA_SSE2
    return _mm_cvtsd_f64 (_mm_min_sd (_mm_set_sd (v), _mm_set_sd (199.0)));
#else
    return v < 199.0 ? v : 199.0;
#endif
}

/** Linear interpolation between entries, entry 199 from position 199 on: there
    the index stops at 198 and the weight 1 falls on entry 199, which gives
    exactly entry 199. */
inline double lookup (const double* curve, double magnitude, double scale) noexcept
{
    const double v = clampPosition (magnitude * scale);
    const int i = std::min (static_cast<int> (v), 198);
    const double frac = v - i;
    return curve[i] * (1.0 - frac) + curve[i + 1] * frac;
}

/** NaN or absurd input would stay in the recursive side filter for good. */
inline double sanitise (double x) noexcept
{
    if (! (std::abs (x) <= OutputSaturator::inputLimit))
        return std::isnan (x) ? 0.0 : std::copysign (OutputSaturator::inputLimit, x);
    return x;
}

} // namespace

const OutputSaturator::Curve& OutputSaturator::positiveCurve() noexcept { return curveP; }
const double* OutputSaturator::shaperRows() noexcept { return wide.shaper[0]; }
const double* OutputSaturator::secondRow() noexcept { return wide.second; }
const OutputSaturator::Curve& OutputSaturator::negativeCurve() noexcept { return curveN; }
const OutputSaturator::Curve& OutputSaturator::secondCurve() noexcept { return curveTable; }

double OutputSaturator::shape (double c) noexcept
{
    // copysign gives -N(|c|) for a set sign bit, including -0
    return std::copysign (lookup (wide.shaper[std::signbit (c) ? 1 : 0], std::abs (c), shaperScale), c);
}

double OutputSaturator::curveT (double v) noexcept
{
    return std::copysign (lookup (wide.second, std::abs (v), secondCurveScale), v);
}

void OutputSaturator::clearStates() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
        for (auto* f : { &core.sideFilter[ch], &core.toneFilter1[ch], &core.toneFilter2[ch] })
            f->x1 = f->x2 = f->y1 = f->y2 = 0.0;
}

void OutputSaturator::prepare (double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;

    core.drive = std::pow (10.0, 0.12 * 24.0 / 20.0) * 1.5;
    core.makeUpGain = std::pow (10.0, 2.325) * std::pow (10.0, (0.5 * 48.0 - 24.0) / 20.0);

    const double F = sampleRate;
    using namespace SaturatorDesign;
    const Coefficients side = formulaSetB (F, sidePosition);
    const Coefficients tone1 = formulaSetA (F, tone1Position);
    const Coefficients tone2 = formulaSetB (F, tone2Position);

    auto load = [] (Biquad& f, const Coefficients& k)
    {
        f = Biquad {};
        f.a1 = k.a1 / k.a0;
        f.a2 = k.a2 / k.a0;
        f.b0 = k.b0 / k.a0;
        f.b1 = k.b1 / k.a0;
        f.b2 = k.b2 / k.a0;
    };

    for (int ch = 0; ch < 2; ++ch)
    {
        load (core.sideFilter[ch], side);
        load (core.toneFilter1[ch], tone1);
        load (core.toneFilter2[ch], tone2);
    }

    core.offset = 1.0e-15;
    path = chooseVectorPath (vectorPathLimit);
}

namespace
{
/** The saturator's loop, written once over its lanes: one channel (MonoLane) or, on x86-64, left
    and right side by side in one vector (StereoLanes). Software pipeline: one iteration runs the
    side filter on sample i + 4, the three table lookups on samples i + 3, i + 2 and i + 1, and the
    tone filters on sample i. Those five pieces are independent, so the processor overlaps them
    instead of waiting on one long chain per sample. Each sample still goes through exactly the
    operations of the sample-by-sample definition, in every lane. */
template <typename Lanes>
void runLoop (OutputSaturator::Core& core, const Lanes& lanes, int numSamples) noexcept
{
    using Value = typename Lanes::Value;
    constexpr int lead = 4;
    constexpr int slots = 8; // > lead: every sample in flight keeps its own slot
    Value input[slots], value[slots];

    auto side = lanes.sections (core.sideFilter), tone1 = lanes.sections (core.toneFilter1),
         tone2 = lanes.sections (core.toneFilter2);
    const Value d = Lanes::splat (core.drive), g = Lanes::splat (core.makeUpGain);
    double o = core.offset;

    for (int i = -lead; i < numSamples; ++i)
    {
        const int k0 = i + 4, k1 = i + 3, k2 = i + 2, k3 = i + 1;

        if (k0 < numSamples)
        {
            const Value x = lanes.input (k0);
            input[k0 % slots] = x;
            value[k0 % slots] = side.process (x);
        }
        if (k1 >= 0 && k1 < numSamples)
            value[k1 % slots] = d * (input[k1 % slots] + Lanes::curveT (value[k1 % slots]));
        if (k2 >= 0 && k2 < numSamples)
            value[k2 % slots] = Lanes::shape (value[k2 % slots]);
        if (k3 >= 0 && k3 < numSamples)
            value[k3 % slots] = Lanes::curveT (value[k3 % slots]) / d;

        if (i >= 0)
        {
            o = -o; // tiny alternating output offset: a denormal guard for what follows
            lanes.output (i, tone2.process (tone1.process (value[i % slots])) * g - Lanes::splat (o));
        }
    }

    core.offset = o;
    lanes.save (side, core.sideFilter);
    lanes.save (tone1, core.toneFilter1);
    lanes.save (tone2, core.toneFilter2);
}

/** One sample of one channel. */
struct Mono
{
    double v;
};

inline Mono operator+ (Mono a, Mono b) noexcept { return { a.v + b.v }; }
inline Mono operator- (Mono a, Mono b) noexcept { return { a.v - b.v }; }
inline Mono operator* (Mono a, Mono b) noexcept { return { a.v * b.v }; }
inline Mono operator/ (Mono a, Mono b) noexcept { return { a.v / b.v }; }

/** Channel `channel` of the stage: its samples and its sections. */
struct MonoLane
{
    using Value = Mono;

    struct Section
    {
        OutputSaturator::Biquad f;
        Mono process (Mono x) noexcept { return { f.process (x.v) }; }
    };

    float* samples;
    int channel;

    Section sections (const OutputSaturator::Biquad (&f)[2]) const noexcept { return { f[channel] }; }
    void save (const Section& s, OutputSaturator::Biquad (&f)[2]) const noexcept { f[channel] = s.f; }
    Mono input (int index) const noexcept { return { sanitise (samples[index]) }; }
    void output (int index, Mono y) const noexcept { samples[index] = static_cast<float> (y.v); }
    static Mono splat (double x) noexcept { return { x }; }
    static Mono curveT (Mono v) noexcept { return { OutputSaturator::curveT (v.v) }; }
    static Mono shape (Mono c) noexcept { return { OutputSaturator::shape (c.v) }; }
};
} // namespace

#if BATHYRA_SSE2
namespace
{
#include "dsp/OutputSaturatorKernel.h"

/** lookup() for both lanes; rowLeft and rowRight pick each lane's curve. */
inline Pair lookupPair (const double* rowLeft, const double* rowRight, __m128d magnitudes, double scale) noexcept
{
    // min with the position first: a NaN position gives 199, as in the scalar form
    const __m128d v = _mm_min_pd (_mm_mul_pd (magnitudes, _mm_set1_pd (scale)), _mm_set1_pd (199.0));
    const __m128i truncated = _mm_cvttpd_epi32 (v);
    const int iLeft = std::min (_mm_cvtsi128_si32 (truncated), 198);
    const int iRight = std::min (_mm_cvtsi128_si32 (_mm_shuffle_epi32 (truncated, 1)), 198);
    const __m128d frac = _mm_sub_pd (v, _mm_set_pd ((double) iRight, (double) iLeft));
    const __m128d lower = _mm_loadh_pd (_mm_load_sd (rowLeft + iLeft), rowRight + iRight);
    const __m128d upper = _mm_loadh_pd (_mm_load_sd (rowLeft + iLeft + 1), rowRight + iRight + 1);
    return { _mm_add_pd (_mm_mul_pd (lower, _mm_sub_pd (_mm_set1_pd (1.0), frac)), _mm_mul_pd (upper, frac)) };
}

/** Both channels of the stage in the two lanes of one vector; they share the coefficients, only
    the states differ. */
struct StereoLanes
{
    using Value = Pair;

    float* left;
    float* right;

    PairBiquad sections (const OutputSaturator::Biquad (&f)[2]) const noexcept { return PairBiquad (f); }
    void save (const PairBiquad& s, OutputSaturator::Biquad (&f)[2]) const noexcept { s.save (f); }
    Pair input (int index) const noexcept { return inputPair (left, right, index); }
    void output (int index, Pair y) const noexcept { storePair (left, right, index, y); }
    static Pair splat (double x) noexcept { return all (x); }

    static Pair curveT (Pair v) noexcept
    {
        return { withSignOf (lookupPair (wide.second, wide.second, magnitude (v.v), OutputSaturator::secondCurveScale).v, v.v) };
    }

    static Pair shape (Pair c) noexcept
    {
        const int signs = _mm_movemask_pd (c.v);
        const Pair m = lookupPair (wide.shaper[signs & 1], wide.shaper[(signs >> 1) & 1], magnitude (c.v),
                                   OutputSaturator::shaperScale);
        return { withSignOf (m.v, c.v) };
    }
};

void runStereoBaseline (OutputSaturator::Core& core, float* left, float* right, int numSamples) noexcept
{
    runLoop (core, StereoLanes { left, right }, numSamples);
}
} // namespace
#else
namespace
{
// Without vectors the channels run one after the other; they share only the alternating offset.
void runStereoBaseline (OutputSaturator::Core& core, float* left, float* right, int numSamples) noexcept
{
    const double offset = core.offset;
    runLoop (core, MonoLane { left, 0 }, numSamples);
    core.offset = offset;
    runLoop (core, MonoLane { right, 1 }, numSamples);
}
} // namespace
#endif

namespace
{
// The fed signal computed first, both channels in one loop with the section's operations each.
void computeFeed (OutputSaturator::Feed& feed, float* left, float* right, int numSamples) noexcept
{
    float* const out[2] = { left, right };
    const float g = feed.g, h = feed.h, gr = feed.gr;
    float z1[2] = { feed.z1[0], feed.z1[1] }, z2[2] = { feed.z2[0], feed.z2[1] };
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = feed.levels != nullptr ? feed.levels[i] : feed.level;
        for (int c = 0; c < 2; ++c)
            out[c][i] = TptFilter<2>::step<TptFilter<2>::Output::lowpass> (feed.send[c][i], z1[c], z2[c], g, h, gr) * l
                        + feed.dry[c][i];
    }
    for (int c = 0; c < 2; ++c)
        feed.z1[c] = z1[c], feed.z2[c] = z2[c];
    feed.finite = allFinite (left, numSamples) && allFinite (right, numSamples);
}
} // namespace

void OutputSaturator::process (Feed& feed, float* left, float* right, int numSamples) noexcept
{
    feed.finite = true;
    if (left == nullptr || right == nullptr || numSamples < 1)
        return;

    switch (path)
    {
#if BATHYRA_VECTOR_PATHS
        case VectorPath::avx512: runFedSaturatorAvx512 (core, feed, left, right, numSamples); return;
        case VectorPath::avx2: runFedSaturatorAvx2 (core, feed, left, right, numSamples); return;
#else
        case VectorPath::avx512:
        case VectorPath::avx2: // never chosen in this build
#endif
        case VectorPath::baseline: break;
    }
    computeFeed (feed, left, right, numSamples);
    process (left, right, numSamples);
}

void OutputSaturator::process (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples < 1)
        return;

    if (right != nullptr)
    {
        switch (path)
        {
#if BATHYRA_VECTOR_PATHS
            case VectorPath::avx512: runSaturatorAvx512 (core, left, right, numSamples); break;
            case VectorPath::avx2: runSaturatorAvx2 (core, left, right, numSamples); break;
#else
            case VectorPath::avx512:
            case VectorPath::avx2: // never chosen in this build
#endif
            case VectorPath::baseline: runStereoBaseline (core, left, right, numSamples); break;
        }
        return;
    }
    runLoop (core, MonoLane { left, 0 }, numSamples);
}
