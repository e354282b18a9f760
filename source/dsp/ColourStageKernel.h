// The colour stage's per-sample loops, written once and built three times: with
// 128-bit vectors for every x86-64 processor, and with 256-bit and 512-bit sums
// (and fused multiply-adds) for processors that have them. Each translation unit
// includes this file inside an unnamed namespace, after ColourStage.h and the
// intrinsics headers, so the builds never share a symbol. The baseline build runs
// the plain IEEE operations in the written order; the wider builds fuse each
// multiply with the add that follows it. All of them run the FIRs in single
// precision, which moves results by about 1e-7 of full scale.

#if defined(__GNUC__) || defined(__clang__)
 #define BATHYRA_ALWAYS_INLINE __attribute__ ((always_inline))
#else
 #define BATHYRA_ALWAYS_INLINE
#endif

constexpr double pi = 3.141592653589793238462643383279502884;

using ColourDesign::decimatorTaps;
using ColourDesign::oversamplingTaps;

/** Two doubles, left and right, processed side by side: every section and sum
    runs once for both channels, with the same IEEE operations per lane. */
#if BATHYRA_SSE2
struct Stereo
{
    __m128d v;

    static Stereo load (const double* p) noexcept { return { _mm_load_pd (p) }; } // 16-byte aligned pair
    static Stereo of (double l, double r) noexcept { return { _mm_set_pd (r, l) }; }
    static Stereo all (double x) noexcept { return { _mm_set1_pd (x) }; }
    void store (double* p) const noexcept { _mm_store_pd (p, v); }
    void storeLanes (double* l, double* r) const noexcept
    {
        _mm_storel_pd (l, v);
        _mm_storeh_pd (r, v);
    }
};

inline Stereo operator+ (Stereo a, Stereo b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
inline Stereo operator- (Stereo a, Stereo b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
inline Stereo operator* (Stereo a, Stereo b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
inline Stereo operator/ (Stereo a, Stereo b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
inline Stereo max (Stereo a, Stereo b) noexcept { return { _mm_max_pd (a.v, b.v) }; } // a > b ? a : b
#else
struct Stereo
{
    double l, r;

    static Stereo load (const double* p) noexcept { return { p[0], p[1] }; }
    static Stereo of (double left, double right) noexcept { return { left, right }; }
    static Stereo all (double x) noexcept { return { x, x }; }
    void store (double* p) const noexcept { p[0] = l, p[1] = r; }
    void storeLanes (double* left, double* right) const noexcept { *left = l, *right = r; }
};

inline Stereo operator+ (Stereo a, Stereo b) noexcept { return { a.l + b.l, a.r + b.r }; }
inline Stereo operator- (Stereo a, Stereo b) noexcept { return { a.l - b.l, a.r - b.r }; }
inline Stereo operator* (Stereo a, Stereo b) noexcept { return { a.l * b.l, a.r * b.r }; }
inline Stereo operator/ (Stereo a, Stereo b) noexcept { return { a.l / b.l, a.r / b.r }; }
inline Stereo max (Stereo a, Stereo b) noexcept { return { a.l > b.l ? a.l : b.l, a.r > b.r ? a.r : b.r }; }
#endif

inline void keep (Stereo v, double* p) noexcept { v.store (p); }

#if BATHYRA_SSE2
/** The loops run the three FIRs in single precision, over float copies of their
    histories (each value rounded once, when it is written): a vector then holds
    twice the outputs, which halves the loads and the arithmetic. The sections,
    the centre taps (the values that pass straight through) and the sums that
    leave the FIRs stay double. */
template <int size>
struct SingleTaps
{
    float v[size];
};

template <int size>
constexpr SingleTaps<size> single (const double (&taps)[size])
{
    SingleTaps<size> s {};
    for (int i = 0; i < size; ++i)
        s.v[i] = static_cast<float> (taps[i]);
    return s;
}

constexpr auto decimatorSingle = single (decimatorTaps);
constexpr auto oversamplingSingle = single (oversamplingTaps);

/** A left and right value pair in the low half of a 128-bit vector. */
inline __m128 loadPair (const float* p) noexcept { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); }

inline void keep (Stereo v, float* p) noexcept
{
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (_mm_cvtpd_ps (v.v)));
}

/** Taps repeated across a whole vector of `lanes` floats, so that each multiplies
    straight from memory (for processors without a broadcasting operand). */
template <int size, int lanes>
struct SpreadTaps
{
    alignas (4 * lanes) float v[size][lanes];
};

template <int lanes, int size>
constexpr SpreadTaps<size, lanes> spread (const SingleTaps<size>& taps)
{
    SpreadTaps<size, lanes> s {};
    for (int i = 0; i < size; ++i)
        for (auto& lane : s.v[i])
            lane = taps.v[i];
    return s;
}

template <int lanes>
constexpr auto decimatorSpread = spread<lanes> (decimatorSingle);
template <int lanes>
constexpr auto oversamplingSpread = spread<lanes> (oversamplingSingle);

template <int lanes, int half>
constexpr const SpreadTaps<half, lanes>& spreadFor (const SingleTaps<half>&)
{
    static_assert (half == 16 || half == 32, "the two filters");
    if constexpr (half == 16)
        return decimatorSpread<lanes>;
    else
        return oversamplingSpread<lanes>;
}

/** Two FIR outputs side by side in a 128-bit vector, each a left and right pair
    of floats: the baseline loop's. */
struct PairLanes
{
    using V = __m128;
    static constexpr int outputs = 2;
    static V loadu (const float* p) noexcept { return _mm_loadu_ps (p); }
    template <int half>
    static V tap (const SingleTaps<half>& taps, int m) noexcept { return _mm_load_ps (spreadFor<4> (taps).v[m]); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
    static V fmadd (V a, V b, V c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }

    template <class Sink>
    BATHYRA_ALWAYS_INLINE static void deliver (V sums, int i, Sink& sink) noexcept
    {
        sink (i, Stereo { _mm_cvtps_pd (sums) });
        sink (i + 1, Stereo { _mm_cvtps_pd (_mm_movehl_ps (sums, sums)) });
    }
};

#if defined(__AVX2__) && defined(__FMA__)
/** The vector that holds several FIR outputs side by side, each as a left and
    right pair of floats: four outputs in a 256-bit vector, eight in a 512-bit
    one. */
 #if defined(__AVX512F__) && defined(__AVX512DQ__)
struct WideLanes
{
    using V = __m512;
    static constexpr int outputs = 8;
    static V loadu (const float* p) noexcept { return _mm512_loadu_ps (p); }
    template <int half>
    static V tap (const SingleTaps<half>& taps, int m) noexcept { return _mm512_set1_ps (taps.v[m]); } // folded into the FMA
    static V add (V a, V b) noexcept { return _mm512_add_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm512_mul_ps (a, b); }
    static V fmadd (V a, V b, V c) noexcept { return _mm512_fmadd_ps (a, b, c); }

    template <class Sink>
    BATHYRA_ALWAYS_INLINE static void deliver (V sums, int i, Sink& sink) noexcept
    {
        const __m512d lo = _mm512_cvtps_pd (_mm512_castps512_ps256 (sums));
        const __m512d hi = _mm512_cvtps_pd (_mm512_extractf32x8_ps (sums, 1));
        sink (i, Stereo { _mm512_castpd512_pd128 (lo) });
        sink (i + 1, Stereo { _mm512_extractf64x2_pd (lo, 1) });
        sink (i + 2, Stereo { _mm512_extractf64x2_pd (lo, 2) });
        sink (i + 3, Stereo { _mm512_extractf64x2_pd (lo, 3) });
        sink (i + 4, Stereo { _mm512_castpd512_pd128 (hi) });
        sink (i + 5, Stereo { _mm512_extractf64x2_pd (hi, 1) });
        sink (i + 6, Stereo { _mm512_extractf64x2_pd (hi, 2) });
        sink (i + 7, Stereo { _mm512_extractf64x2_pd (hi, 3) });
    }
};
 #else
struct WideLanes
{
    using V = __m256;
    static constexpr int outputs = 4;
    static V loadu (const float* p) noexcept { return _mm256_loadu_ps (p); }
    template <int half>
    static V tap (const SingleTaps<half>& taps, int m) noexcept { return _mm256_load_ps (spreadFor<8> (taps).v[m]); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
    static V fmadd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }

    template <class Sink>
    BATHYRA_ALWAYS_INLINE static void deliver (V sums, int i, Sink& sink) noexcept
    {
        const __m256d lo = _mm256_cvtps_pd (_mm256_castps256_ps128 (sums));
        const __m256d hi = _mm256_cvtps_pd (_mm256_extractf128_ps (sums, 1));
        sink (i, Stereo { _mm256_castpd256_pd128 (lo) });
        sink (i + 1, Stereo { _mm256_extractf128_pd (lo, 1) });
        sink (i + 2, Stereo { _mm256_castpd256_pd128 (hi) });
        sink (i + 3, Stereo { _mm256_extractf128_pd (hi, 1) });
    }
};
 #endif
#endif

/** One output, its left and right in the low half of a 128-bit vector: the same
    operations as one output of the wider vectors. */
struct OneOutputLanes
{
    using V = __m128;
    static V loadu (const float* p) noexcept { return loadPair (p); }
    template <int half>
    static V tap (const SingleTaps<half>& taps, int m) noexcept { return _mm_set1_ps (taps.v[m]); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
#if defined(__AVX2__) && defined(__FMA__)
    static V fmadd (V a, V b, V c) noexcept { return _mm_fmadd_ps (a, b, c); }
#else
    static V fmadd (V a, V b, V c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
#endif

    template <class Sink>
    BATHYRA_ALWAYS_INLINE static void deliver (V sums, int i, Sink& sink) noexcept
    {
        sink (i, Stereo { _mm_cvtps_pd (sums) });
    }
};

/** Symmetric FIR over float histories, for the outputs whose newest inputs are
    e[0], e[1], ... (as many as L holds): the sum of taps[m] * (w[m] + w[2 * half
    - 1 - m]), w[k] = e[-k], in four partial sums over m modulo 4 (each tap fused
    with its add where the processor can), added as (s0 + s1) + (s2 + s3). */
template <class L, int half>
BATHYRA_ALWAYS_INLINE inline typename L::V singleSum (const float (*e)[2], const SingleTaps<half>& taps) noexcept
{
    static_assert (half % 4 == 0, "four partial sums");
    constexpr int last = 2 * half - 1;
    using V = typename L::V;
    auto pairs = [&] (int m) { return L::add (L::loadu (e[-m]), L::loadu (e[m - last])); };
    V a0 = L::mul (L::tap (taps, 0), pairs (0)), a1 = L::mul (L::tap (taps, 1), pairs (1));
    V a2 = L::mul (L::tap (taps, 2), pairs (2)), a3 = L::mul (L::tap (taps, 3), pairs (3));

 #pragma GCC unroll 1
    for (int m = 4; m < half; m += 4)
    {
        a0 = L::fmadd (L::tap (taps, m), pairs (m), a0);
        a1 = L::fmadd (L::tap (taps, m + 1), pairs (m + 1), a1);
        a2 = L::fmadd (L::tap (taps, m + 2), pairs (m + 2), a2);
        a3 = L::fmadd (L::tap (taps, m + 3), pairs (m + 3), a3);
    }

    return L::add (L::add (a0, a1), L::add (a2, a3));
}

/** FIR outputs several at a time from the float histories: one vector of Lanes
    holds outputs i, i + 1, ..., both lanes each, and output i goes to sink (i,
    sum); the outputs left over after the last whole vector take the same
    operations one at a time. */
template <class Lanes>
struct SingleSums
{
    static constexpr int width = Lanes::outputs;
    static constexpr bool single = true;
    static constexpr const SingleTaps<16>& decimator = decimatorSingle;
    static constexpr const SingleTaps<32>& oversampling = oversamplingSingle;

    template <int size>
    static float (*history (double (&)[size][2], float (&values)[size][2]) noexcept)[2] { return values; }

    template <int half, class Sink>
    BATHYRA_ALWAYS_INLINE static void group (const float (*newest)[2], int i, const SingleTaps<half>& taps, Sink&& sink) noexcept
    {
        Lanes::deliver (singleSum<Lanes> (newest + i, taps), i, sink);
    }

    template <int half, class Sink>
    static void run (const float (*newest)[2], int begin, int end, const SingleTaps<half>& taps, Sink&& sink) noexcept
    {
        int i = begin;
        for (; i + width <= end; i += width)
            group (newest, i, taps, sink);
        for (; i < end; ++i)
            OneOutputLanes::deliver (singleSum<OneOutputLanes> (newest + i, taps), i, sink);
    }
};

using NarrowSums = SingleSums<PairLanes>;
 #if defined(__AVX2__) && defined(__FMA__)
using WideSums = SingleSums<WideLanes>;
 #endif
#else
/** Taps stored as equal pairs so each one multiplies both lanes straight from memory. */
template <int size>
struct PairedTaps
{
    alignas (32) double v[size][2];
};

template <int size>
constexpr PairedTaps<size> paired (const double (&taps)[size])
{
    PairedTaps<size> p {};
    for (int i = 0; i < size; ++i)
        p.v[i][0] = p.v[i][1] = taps[i];
    return p;
}

constexpr auto decimatorPairs = paired (decimatorTaps);
constexpr auto oversamplingPairs = paired (oversamplingTaps);

/** Symmetric FIR over the 2 * half newest values of an oldest-first history,
    read back from `newest`: the sum of taps[m] * (w[m] + w[2 * half - 1 - m]) with
    w[k] = newest[-k]. Four interleaved partial sums, over m = 0, 1, 2 and 3
    modulo 4, keep the dependency chains short; they are added as
    (s0 + s1) + (s2 + s3). */
template <int half>
BATHYRA_ALWAYS_INLINE inline Stereo symmetricSum (const double (*newest)[2], const PairedTaps<half>& taps) noexcept
{
    static_assert (half % 4 == 0, "four partial sums");
    constexpr int last = 2 * half - 1;
    auto term = [&] (int m) { return Stereo::load (taps.v[m]) * (Stereo::load (newest[-m]) + Stereo::load (newest[m - last])); };
    Stereo a0 = term (0), a1 = term (1), a2 = term (2), a3 = term (3);

#pragma GCC unroll 1
    for (int m = 4; m < half; m += 4)
    {
        a0 = a0 + term (m);
        a1 = a1 + term (m + 1);
        a2 = a2 + term (m + 2);
        a3 = a3 + term (m + 3);
    }

    return (a0 + a1) + (a2 + a3);
}

/** Without SSE2 the FIRs run in double, one output at a time: output i has its
    newest input at newest[i] and goes to sink (i, sum). The loop below takes them
    in groups of `width`. */
struct NarrowSums
{
    static constexpr int width = 2;
    static constexpr bool single = false;
    static constexpr const PairedTaps<16>& decimator = decimatorPairs;
    static constexpr const PairedTaps<32>& oversampling = oversamplingPairs;

    template <int size>
    static double (*history (double (&values)[size][2], float (&)[size][2]) noexcept)[2] { return values; }

    template <int half, class Sink>
    BATHYRA_ALWAYS_INLINE static void group (const double (*newest)[2], int i, const PairedTaps<half>& taps, Sink&& sink) noexcept
    {
        sink (i, symmetricSum (newest + i, taps));
        sink (i + 1, symmetricSum (newest + i + 1, taps));
    }

    template <int half, class Sink>
    static void run (const double (*newest)[2], int begin, int end, const PairedTaps<half>& taps, Sink&& sink) noexcept
    {
        for (int i = begin; i < end; ++i)
            sink (i, symmetricSum (newest + i, taps));
    }
};

#endif

/** Two sections' left and right values side by side, the first section's in the low half: a
    256-bit vector where the processor has AVX, else two 128-bit ones, with the same IEEE
    operations per lane either way. */
#if defined(__AVX__)
struct Quad
{
    __m256d v;

    static Quad of (Stereo low, Stereo high) noexcept { return { _mm256_insertf128_pd (_mm256_castpd128_pd256 (low.v), high.v, 1) }; }
    Stereo low() const noexcept { return { _mm256_castpd256_pd128 (v) }; }
    Stereo high() const noexcept { return { _mm256_extractf128_pd (v, 1) }; }
    /** This vector's low half with the high half of another. */
    Quad withHigh (Quad other) const noexcept { return { _mm256_blend_pd (v, other.v, 0b1100) }; }
    Quad withLow (Quad other) const noexcept { return { _mm256_blend_pd (v, other.v, 0b0011) }; }
};

inline Quad operator+ (Quad a, Quad b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
inline Quad operator* (Quad a, Quad b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
#else
struct Quad
{
    Stereo lo, hi;

    static Quad of (Stereo low, Stereo high) noexcept { return { low, high }; }
    Stereo low() const noexcept { return lo; }
    Stereo high() const noexcept { return hi; }
    Quad withHigh (Quad other) const noexcept { return { lo, other.hi }; }
    Quad withLow (Quad other) const noexcept { return { other.lo, hi }; }
};

inline Quad operator+ (Quad a, Quad b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
inline Quad operator* (Quad a, Quad b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
#endif

/** Two state-space sections for both lanes side by side in a Quad, each half with its own
    coefficients, working on local copies of the stage's coefficients and states for the length
    of a block. They run as a pipeline: the second takes the first's output one sample later, so
    sample i's input for the first runs beside sample i - 1's for the second. Each new state term
    is its own old term times its coefficient plus the sum of the other term's and the input's
    (fused where the processor can), so that a state reaches the next through at most two
    operations. */
struct SectionPair
{
    Quad a11, a12, a21, a22, b1, b2, c1, c2, d, e1, e2, f, ic1, ic2;

    SectionPair (const ColourStage::Section& first, const ColourStage::Section& second) noexcept
    {
        using S = ColourStage::Section;
        auto both = [&] (double S::*m) { return Quad::of (Stereo::all (first.*m), Stereo::all (second.*m)); };
        auto states = [&] (double (S::*m)[2]) {
            return Quad::of (Stereo::of ((first.*m)[0], (first.*m)[1]), Stereo::of ((second.*m)[0], (second.*m)[1]));
        };
        a11 = both (&S::a11), a12 = both (&S::a12), a21 = both (&S::a21), a22 = both (&S::a22);
        b1 = both (&S::b1), b2 = both (&S::b2), c1 = both (&S::c1), c2 = both (&S::c2), d = both (&S::d);
        e1 = both (&S::e1), e2 = both (&S::e2), f = both (&S::f);
        ic1 = states (&S::ic1), ic2 = states (&S::ic2);
    }

    void advance (Quad x) noexcept
    {
        const Quad s1 = ic1, s2 = ic2;
        ic1 = a11 * s1 + (a12 * s2 + b1 * x);
        ic2 = a22 * s2 + (a21 * s1 + b2 * x);
    }

    /** One step: the output for x, from the state before it. */
    Quad run (Quad x) noexcept
    {
        const Quad y = c1 * ic1 + c2 * ic2 + d * x;
        advance (x);
        return y;
    }

    /** A pair of steps where a section was set up by pairWithStuffedZero() (a single step where
        e1, e2 and f are zero): the output for x, and the output for the zero after it, in
        second. */
    Quad runPair (Quad x, Quad& second) noexcept
    {
        const Quad y = c1 * ic1 + c2 * ic2 + d * x;
        second = e1 * ic1 + e2 * ic2 + f * x;
        advance (x);
        return y;
    }

    /** A step of the first section alone (the first sample of a run) or of the second alone
        (the last): both halves step, and the other half keeps its state. */
    template <class Step>
    void firstOnly (Step&& step) noexcept
    {
        const Quad s1 = ic1, s2 = ic2;
        step();
        ic1 = ic1.withHigh (s1), ic2 = ic2.withHigh (s2);
    }

    template <class Step>
    void secondOnly (Step&& step) noexcept
    {
        const Quad s1 = ic1, s2 = ic2;
        step();
        ic1 = ic1.withLow (s1), ic2 = ic2.withLow (s2);
    }

    void save (ColourStage::Section& first, ColourStage::Section& second) const noexcept
    {
        auto put = [] (Stereo v, double (&to)[2]) {
            alignas (16) double t[2];
            v.store (t);
            to[0] = t[0], to[1] = t[1];
        };
        put (ic1.low(), first.ic1), put (ic2.low(), first.ic2);
        put (ic1.high(), second.ic1), put (ic2.high(), second.ic2);
    }
};

/** The soft clipper for both lanes: u / (1 + 0.01 max(0, -u)) divides positive
    values by exactly 1, so it equals the branchy form bit for bit. */
inline Stereo clipBoth (Stereo u) noexcept
{
    const Stereo zero = Stereo::all (0.0);
    return u / (Stereo::all (1.0) + Stereo::all (0.01) * max (zero, zero - u));
}

/** The stage on already sanitised input, in place, for one chunk. Per sample
    the work is one long chain: the low band and the oversampled lowpass, the
    halfband decimator, the shelf and DC sections, then the upsampling filter and
    clipper, then the downsampling filter. The recursive loop is software-pipelined
    so that the processor can overlap its two chains: with w = Sums::width, each
    step runs the decimator and the last sections for samples i to i + w - 1 and
    the first sections for the w samples after them. The upsampling and the
    downsampling filter then run over the chunk in loops of their own. Every sample
    still takes exactly the operations of the plain sample-by-sample loop. */
template <class Sums>
inline void runColourChunk (ColourStage::Core& c, double* left, double* right, int n) noexcept
{
    constexpr int h = ColourStage::Core::history;
    constexpr int w = Sums::width;

    // The histories the FIRs read: their float copies, or (without SSE2) the double ones.
    auto* const oddHistory = Sums::history (c.decimatorOdd, c.decimatorOddSingle);
    auto* const upHistory = Sums::history (c.upsampler, c.upsamplerSingle);
    auto* const downHistory = Sums::history (c.downsampler, c.downsamplerSingle);

    SectionPair front (c.lowBand, c.oversampledLowpass), back (c.highShelf, c.dcBlocker);
    const Stereo gL = Stereo::all (c.lowBandGain), two = Stereo::all (2.0), half = Stereo::all (0.5);
    const Stereo zero = Stereo::all (0.0);
    Stereo frontCarry = zero, backCarry = zero; // the first section's output, for the second

    // Inlined by force, like the sinks below: as calls, their section states would pass
    // through memory.
    // The low band for sample i runs beside the oversampled lowpass for sample i - 1 (whose
    // input is the low band's output), and the shelf for sample i beside the DC blocker for
    // sample i - 1; the first sample of the chunk steps only the first of each pair, and the
    // last one after the loops (finishFront, finishBack) only the second.
    auto firstSections = [&] (int i) BATHYRA_ALWAYS_INLINE
    {
        const Stereo x = Stereo::of (left[i], right[i]);
        Quad second;
        Quad out;
        if (i == 0)
            front.firstOnly ([&] { out = front.runPair (Quad::of (x, zero), second); });
        else
        {
            out = front.runPair (Quad::of (x, frontCarry), second);
            out.high().store (c.decimatorEven[h + i - 1]);
            keep (second.high(), oddHistory[h + i - 1]);
        }
        frontCarry = x + gL * out.low();
    };
    auto finishFront = [&]
    {
        Quad second, out;
        front.secondOnly ([&] { out = front.runPair (Quad::of (zero, frontCarry), second); });
        out.high().store (c.decimatorEven[h + n - 1]);
        keep (second.high(), oddHistory[h + n - 1]);
    };

    // Decimation reads the history as it was before sample i's pair arrived: the
    // centre tap only ever meets o1 values, the odd taps only o2 values.
    auto storeBack = [&] (int i, Stereo y) BATHYRA_ALWAYS_INLINE
    {
        y.store (c.upsampler[h + i]); // the centre tap reads the double value
        if constexpr (Sums::single)
            keep (y, upHistory[h + i]);
    };
    auto lastSections = [&] (int i, Stereo oddSum) BATHYRA_ALWAYS_INLINE
    {
        const Stereo y2 = two * (half * Stereo::load (c.decimatorEven[h + i - 16]) + oddSum);
        Quad out;
        if (i == 0)
            back.firstOnly ([&] { out = back.run (Quad::of (y2, zero)); });
        else
        {
            out = back.run (Quad::of (y2, backCarry));
            storeBack (i - 1, out.high());
        }
        backCarry = out.low();
    };
    auto finishBack = [&]
    {
        Quad out;
        back.secondOnly ([&] { out = back.run (Quad::of (zero, backCarry)); });
        storeBack (n - 1, out.high());
    };

    // Upsampling by zero stuffing: in the first phase only the odd taps meet real
    // samples; in the second only the centre does, so that phase's value is the
    // sample from 31 steps back, and it reaches the downsampler's centre 32 steps
    // later: the sample 63 steps back.
    auto firstPhase = [&] (int i, Stereo sum) BATHYRA_ALWAYS_INLINE
    { keep (clipBoth (two * sum), downHistory[h + i]); };
    auto output = [&] (int i, Stereo sum) BATHYRA_ALWAYS_INLINE
    { (half * clipBoth (Stereo::load (c.upsampler[h + i - 63])) + sum).storeLanes (left + i, right + i); };

    // One step for the w samples from i, whose first sections ran in the step before: their
    // decimator sums (which read only earlier samples' first sections), then their last sections
    // interleaved sample by sample with the first sections of the next w samples, so that the
    // processor can run those two chains of dependent sections side by side.
    auto recursiveParts = [&] (int i) BATHYRA_ALWAYS_INLINE
    {
        Stereo oddSums[w];
        Sums::group (oddHistory + h - 1, i, Sums::decimator, [&] (int k, Stereo sum) BATHYRA_ALWAYS_INLINE { oddSums[k - i] = sum; });
        for (int k = 0; k < w; ++k)
        {
            firstSections (i + w + k);
            lastSections (i + k, oddSums[k]);
        }
    };

    // The first step fills the pipeline; the steady loop then has no branches.
    int i = 0, first = 0; // samples done by each part so far
    if (n >= 2 * w)
    {
        for (; first < w; ++first)
            firstSections (first);
        for (; i + 2 * w <= n; i += w)
            recursiveParts (i);
        first = i + w;
    }
    for (; first < n; ++first)
        firstSections (first);
    finishFront();
    Sums::run (oddHistory + h - 1, i, n, Sums::decimator, lastSections);
    finishBack();

    // The clipper's two filters then run over the whole chunk, each in a loop of its own: run
    // beside the sections, their work did not hide in the sections' chains, and the combined loop
    // took longer than the separate ones.
    Sums::run (upHistory + h, 0, n, Sums::oversampling, firstPhase);
    Sums::run (downHistory + h, 0, n, Sums::oversampling, output);

    // The chunk's last values become the next chunk's history (copying forwards
    // is safe: the source lies after the destination).
    for (auto* history : { &c.decimatorEven, &c.decimatorOdd, &c.upsampler, &c.downsampler })
    {
        if (Sums::single && (history == &c.decimatorOdd || history == &c.downsampler))
            continue; // not written where the FIRs read float copies
        for (int k = 0; k < h; ++k)
            Stereo::load ((*history)[k + n]).store ((*history)[k]);
    }
    if constexpr (Sums::single)
        for (auto* history : { &c.decimatorOddSingle, &c.upsamplerSingle, &c.downsamplerSingle })
            for (int k = 0; k < h; ++k)
                (*history)[k][0] = (*history)[k + n][0], (*history)[k][1] = (*history)[k + n][1];

    front.save (c.lowBand, c.oversampledLowpass);
    back.save (c.highShelf, c.dcBlocker);
}

template <class Sums>
inline void runColour (ColourStage::Core& c, double* left, double* right, int numSamples) noexcept
{
    constexpr int chunk = ColourStage::Core::chunk;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = numSamples - start < chunk ? numSamples - start : chunk;
        runColourChunk<Sums> (c, left + start, right + start, n);
    }
}
