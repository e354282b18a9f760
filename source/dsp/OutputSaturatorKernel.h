// The output saturator's stereo loops: left and right in the two lanes of one 128-bit vector for
// the recursive sections, and, in the builds for wider vectors, several samples per vector for the
// curves. Each translation unit includes this file inside an unnamed namespace, after
// OutputSaturator.h and the intrinsics headers, so the builds never share a symbol. Every helper
// takes, per lane, the operations of the scalar section and lookup in OutputSaturator.cpp, in the
// same order and unfused, so every build gives the same results bit for bit.

/** Left and right side by side. */
struct Pair
{
    __m128d v;
};

inline Pair operator+ (Pair a, Pair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
inline Pair operator- (Pair a, Pair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
inline Pair operator* (Pair a, Pair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
inline Pair operator/ (Pair a, Pair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
inline Pair all (double x) noexcept { return { _mm_set1_pd (x) }; }

inline __m128d magnitude (__m128d x) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), x); }
inline __m128d withSignOf (__m128d magnitudeValue, __m128d sign) noexcept
{
    return _mm_or_pd (magnitudeValue, _mm_and_pd (sign, _mm_set1_pd (-0.0)));
}

/** NaN or absurd input would stay in the recursive side filter for good. */
inline Pair sanitisePair (Pair x) noexcept
{
    const __m128d inRange = _mm_cmple_pd (magnitude (x.v), _mm_set1_pd (OutputSaturator::inputLimit));
    const __m128d isNumber = _mm_cmpeq_pd (x.v, x.v);
    const __m128d clamped = _mm_and_pd (isNumber, withSignOf (_mm_set1_pd (OutputSaturator::inputLimit), x.v));
    return { _mm_or_pd (_mm_and_pd (inRange, x.v), _mm_andnot_pd (inRange, clamped)) };
}

/** The left and right samples at `index`, widened and sanitised. */
inline Pair inputPair (const float* left, const float* right, int index) noexcept
{
    return sanitisePair ({ _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, right[index], left[index])) });
}

/** The stage's own input: the left and right samples as they are. */
struct PlainInput
{
    const float* left;
    const float* right;
    Pair operator() (int index) noexcept { return inputPair (left, right, index); }
    void finish() noexcept {}
};

/** A fed input (OutputSaturator::Feed): the lowpass section for both channels in lanes 0 and 1 of
    one vector, with the scalar section's operations in each lane, then the level and the dry
    signal; widened and sanitised as the stage's own input. */
struct FedInput
{
    OutputSaturator::Feed& feed;
    __m128 z1, z2, g, h, gr, level, nonFinite;

    explicit FedInput (OutputSaturator::Feed& f) noexcept
        : feed (f), z1 (_mm_setr_ps (f.z1[0], f.z1[1], 0.0f, 0.0f)), z2 (_mm_setr_ps (f.z2[0], f.z2[1], 0.0f, 0.0f)),
          g (_mm_set1_ps (f.g)), h (_mm_set1_ps (f.h)), gr (_mm_set1_ps (f.gr)), level (_mm_set1_ps (f.level)),
          nonFinite (_mm_setzero_ps())
    {
    }

    static __m128 pairOf (float a, float b) noexcept { return _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)); }

    Pair operator() (int index) noexcept
    {
        const __m128 x = pairOf (feed.send[0][index], feed.send[1][index]);
        const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (z1, gr)), z2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), z1);
        z1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), z2);
        z2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
        const __m128 l = feed.levels != nullptr ? _mm_set1_ps (feed.levels[index]) : level;
        const __m128 y = _mm_add_ps (_mm_mul_ps (yLP, l), pairOf (feed.dry[0][index], feed.dry[1][index]));
        nonFinite = _mm_or_ps (nonFinite, _mm_mul_ps (y, _mm_setzero_ps())); // NaN where y is not finite
        return sanitisePair ({ _mm_cvtps_pd (y) });
    }

    void finish() noexcept
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, z1);
        _mm_store_ps (s2, z2);
        feed.z1[0] = s1[0], feed.z1[1] = s1[1], feed.z2[0] = s2[0], feed.z2[1] = s2[1];
        const int exponent = _mm_movemask_ps (_mm_cmpeq_ps (_mm_and_ps (nonFinite, _mm_castsi128_ps (_mm_set1_epi32 (0x7f800000))),
                                                             _mm_castsi128_ps (_mm_set1_epi32 (0x7f800000))));
        feed.finite = (exponent & 3) == 0;
    }
};

inline void storePair (float* left, float* right, int index, Pair y) noexcept
{
    const __m128 out = _mm_cvtpd_ps (y.v);
    _mm_store_ss (left + index, out);
    _mm_store_ss (right + index, _mm_shuffle_ps (out, out, 1));
}

/** One direct-form section for both lanes, in the scalar section's order, on
    local copies of the stage's coefficients (shared) and states (per side). */
struct PairBiquad
{
    Pair a1, a2, b0, b1, b2, x1, x2, y1, y2;

    explicit PairBiquad (const OutputSaturator::Biquad (&f)[2]) noexcept
        : a1 (all (f[0].a1)), a2 (all (f[0].a2)), b0 (all (f[0].b0)), b1 (all (f[0].b1)), b2 (all (f[0].b2)),
          x1 { _mm_set_pd (f[1].x1, f[0].x1) }, x2 { _mm_set_pd (f[1].x2, f[0].x2) },
          y1 { _mm_set_pd (f[1].y1, f[0].y1) }, y2 { _mm_set_pd (f[1].y2, f[0].y2) }
    {
    }

    Pair process (Pair x) noexcept
    {
        const Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void save (OutputSaturator::Biquad (&f)[2]) const noexcept
    {
        _mm_storel_pd (&f[0].x1, x1.v), _mm_storeh_pd (&f[1].x1, x1.v);
        _mm_storel_pd (&f[0].x2, x2.v), _mm_storeh_pd (&f[1].x2, x2.v);
        _mm_storel_pd (&f[0].y1, y1.v), _mm_storeh_pd (&f[1].y1, y1.v);
        _mm_storel_pd (&f[0].y2, y2.v), _mm_storeh_pd (&f[1].y2, y2.v);
    }
};

#if defined(__AVX2__)
/** Several stereo samples in one vector, interleaved left, right, left, ...:
    two in a 256-bit vector, four in a 512-bit one; one 32-bit table index per
    lane. */
 #if defined(__AVX512F__) && defined(__AVX512DQ__)
struct Lanes
{
    using V = __m512d;
    using I = __m256i;
    static constexpr int samples = 4;
    static V load (const double* p) noexcept { return _mm512_load_pd (p); }
    static void store (double* p, V v) noexcept { _mm512_store_pd (p, v); }
    static V all (double x) noexcept { return _mm512_set1_pd (x); }
    static V add (V a, V b) noexcept { return _mm512_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm512_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm512_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm512_div_pd (a, b); }
    static V min (V a, V b) noexcept { return _mm512_min_pd (a, b); } // b where a is NaN
    static V magnitude (V x) noexcept { return _mm512_andnot_pd (all (-0.0), x); }
    static V withSignOf (V m, V sign) noexcept { return _mm512_or_pd (m, _mm512_and_pd (sign, all (-0.0))); }
    static I truncate (V v) noexcept { return _mm512_cvttpd_epi32 (v); }
    static I minIndex (I i, int limit) noexcept { return _mm256_min_epi32 (i, _mm256_set1_epi32 (limit)); }
    static V toDouble (I i) noexcept { return _mm512_cvtepi32_pd (i); }
    /** The entries at `at[k]` (lower) and `at[k] + 1` (upper) for every lane k: one 128-bit load
        of both per lane, lanes 0, 2, 4, 6 in one vector and 1, 3, 5, 7 in another, then unpacked. */
    static void entryPairs (const double* base, const unsigned* at, V& lower, V& upper) noexcept
    {
        const __m512d even = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_insertf128_pd (
                                                     _mm256_castpd128_pd256 (_mm_loadu_pd (base + at[0])), _mm_loadu_pd (base + at[2]), 1)),
                                                 _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (base + at[4])),
                                                                       _mm_loadu_pd (base + at[6]), 1),
                                                 1);
        const __m512d odd = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_insertf128_pd (
                                                    _mm256_castpd128_pd256 (_mm_loadu_pd (base + at[1])), _mm_loadu_pd (base + at[3]), 1)),
                                                _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (base + at[5])),
                                                                      _mm_loadu_pd (base + at[7]), 1),
                                                1);
        lower = _mm512_unpacklo_pd (even, odd);
        upper = _mm512_unpackhi_pd (even, odd);
    }
    static void storeIndex (unsigned* p, I i) noexcept { _mm256_store_si256 (reinterpret_cast<__m256i*> (p), i); }
    /** Four stereo samples narrowed to float, to `left` and `right` from `index` on. */
    static void storeFrames (float* left, float* right, int index, V y) noexcept
    {
        const __m256 sorted = _mm256_permutevar8x32_ps (_mm512_cvtpd_ps (y), _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7));
        _mm_storeu_ps (left + index, _mm256_castps256_ps128 (sorted));
        _mm_storeu_ps (right + index, _mm256_extractf128_ps (sorted, 1));
    }
    /** `x` in the lanes of even samples, -x in those of odd ones. */
    static V alternating (double x) noexcept { return _mm512_setr_pd (x, x, -x, -x, x, x, -x, -x); }
    /** `step` for lanes whose sign bit is set, else 0. */
    static I offsetsWhereNegative (V x, int step) noexcept
    {
        const I high = _mm512_cvtepi64_epi32 (_mm512_srli_epi64 (_mm512_castpd_si512 (x), 32));
        return _mm256_and_si256 (_mm256_srai_epi32 (high, 31), _mm256_set1_epi32 (step));
    }
    static I addIndex (I a, I b) noexcept { return _mm256_add_epi32 (a, b); }
    static I noOffsets() noexcept { return _mm256_setzero_si256(); }
};
 #else
struct Lanes
{
    using V = __m256d;
    using I = __m128i;
    static constexpr int samples = 2;
    static V load (const double* p) noexcept { return _mm256_load_pd (p); }
    static void store (double* p, V v) noexcept { _mm256_store_pd (p, v); }
    static V all (double x) noexcept { return _mm256_set1_pd (x); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_pd (a, b); }
    static V min (V a, V b) noexcept { return _mm256_min_pd (a, b); } // b where a is NaN
    static V magnitude (V x) noexcept { return _mm256_andnot_pd (all (-0.0), x); }
    static V withSignOf (V m, V sign) noexcept { return _mm256_or_pd (m, _mm256_and_pd (sign, all (-0.0))); }
    static I truncate (V v) noexcept { return _mm256_cvttpd_epi32 (v); }
    static I minIndex (I i, int limit) noexcept { return _mm_min_epi32 (i, _mm_set1_epi32 (limit)); }
    static V toDouble (I i) noexcept { return _mm256_cvtepi32_pd (i); }
    /** The entries at `at[k]` (lower) and `at[k] + 1` (upper) for every lane k: one 128-bit load
        of both per lane, lanes 0 and 2 in one vector and 1 and 3 in another, then unpacked. */
    static void entryPairs (const double* base, const unsigned* at, V& lower, V& upper) noexcept
    {
        const __m256d even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (base + at[0])), _mm_loadu_pd (base + at[2]), 1);
        const __m256d odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (base + at[1])), _mm_loadu_pd (base + at[3]), 1);
        lower = _mm256_unpacklo_pd (even, odd);
        upper = _mm256_unpackhi_pd (even, odd);
    }
    static void storeIndex (unsigned* p, I i) noexcept { _mm_store_si128 (reinterpret_cast<__m128i*> (p), i); }
    /** Two stereo samples narrowed to float, to `left` and `right` from `index` on. */
    static void storeFrames (float* left, float* right, int index, V y) noexcept
    {
        const __m128 narrow = _mm256_cvtpd_ps (y);
        const __m128 sorted = _mm_shuffle_ps (narrow, narrow, _MM_SHUFFLE (3, 1, 2, 0));
        _mm_storel_pi (reinterpret_cast<__m64*> (left + index), sorted);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + index), sorted);
    }
    /** `x` in the lanes of even samples, -x in those of odd ones. */
    static V alternating (double x) noexcept { return _mm256_setr_pd (x, x, -x, -x); }
    /** `step` for lanes whose sign bit is set, else 0. */
    static I offsetsWhereNegative (V x, int step) noexcept
    {
        const __m256i odd = _mm256_permutevar8x32_epi32 (_mm256_castpd_si256 (x), _mm256_setr_epi32 (1, 3, 5, 7, 1, 3, 5, 7));
        const I high = _mm256_castsi256_si128 (odd);
        return _mm_and_si128 (_mm_srai_epi32 (high, 31), _mm_set1_epi32 (step));
    }
    static I addIndex (I a, I b) noexcept { return _mm_add_epi32 (a, b); }
    static I noOffsets() noexcept { return _mm_setzero_si128(); }
};
 #endif

/** Vectors of samples that the curve pass takes side by side: each step of its long chain of
    dependent operations is taken for all of them before the next, so that the processor's queues
    hold the early steps of several chains at once rather than the whole of one. */
constexpr int curveVectors = 4;
using CurveValues = Lanes::V[curveVectors];
using CurveRows = Lanes::I[curveVectors];

/** The scalar lookup, lane by lane: position min (m * scale, 199), index at most
    198, and the weights 1 - frac and frac on its two entries. `rows` offsets
    each lane's index into its own row of `curve`. */
inline void lookupLanes (const double* curve, const CurveValues& magnitudes, double scale, const CurveRows& rows,
                         CurveValues& out) noexcept
{
    using L = Lanes;
    constexpr int K = curveVectors;
    L::V v[K], frac[K], lower[K], upper[K];
    L::I i[K];
    // The entries come by plain loads rather than gathers, which cost several times as much here.
    // Their indices go through memory, one store per vector and one plain load per lane, rather
    // than out of the vector lane by lane (two operations each).
    alignas (32) unsigned at[K][8];
    for (int k = 0; k < K; ++k)
        v[k] = L::min (L::mul (magnitudes[k], L::all (scale)), L::all (199.0));
    for (int k = 0; k < K; ++k)
        i[k] = L::minIndex (L::truncate (v[k]), 198);
    for (int k = 0; k < K; ++k)
        frac[k] = L::sub (v[k], L::toDouble (i[k]));
    for (int k = 0; k < K; ++k)
        L::storeIndex (at[k], L::addIndex (i[k], rows[k]));
    const unsigned(*stored)[8] = at;
    asm("" : "+r"(stored) : "m"(at)); // the compiler no longer sees which values the indices hold
    for (int k = 0; k < K; ++k)
        L::entryPairs (curve, stored[k], lower[k], upper[k]);
    for (int k = 0; k < K; ++k)
        out[k] = L::add (L::mul (lower[k], L::sub (L::all (1.0), frac[k])), L::mul (upper[k], frac[k]));
}

/** Whether the tone filters of one stretch run beside the side filter of the next: only where
    the 128-bit sections reach all 32 vector registers, since with 16 their states spill. */
 #if defined(__AVX512VL__)
constexpr bool toneBesideSide = true;
 #else
constexpr bool toneBesideSide = false;
 #endif

/** The saturator's stereo loop in three passes over stretches of samples: the
    side filter (recursive, one sample after another), the curves (memoryless,
    Lanes::samples samples per vector) and the tone filters (recursive), whose output
    takes the make-up gain and the offset in a vector loop. Where toneBesideSide holds,
    the tone filters of each stretch run in the loop of the next one's side filter: the
    recursions wait on chains of their own, so the processor overlaps them instead of
    running one after the other. Every sample still takes the same operations in the same
    order. */
template <typename Input>
inline void runSaturatorWide (OutputSaturator::Core& core, Input input, float* left, float* right, int numSamples) noexcept
{
    using L = Lanes;
    constexpr int stretch = 64; // a multiple of every Lanes::samples * curveVectors
    constexpr int N = OutputSaturator::curveSize;
    alignas (64) double inputs[stretch][2], values[2][stretch][2];

    PairBiquad side (core.sideFilter), tone1 (core.toneFilter1), tone2 (core.toneFilter2);
    const double* const shaper = OutputSaturator::shaperRows();
    const double* const second = OutputSaturator::secondRow();
    const L::V d = L::all (core.drive);
    const Pair g = all (core.makeUpGain);
    CurveRows sameRow;
    for (auto& row : sameRow)
        row = L::noOffsets();
    double o = core.offset;

    // The last pass, on one stretch's curves, in place: the tone filters here, and the make-up gain
    // and the offset with the narrowing to float in a vector loop of their own (`output`), out of
    // the recursion's loop.
    auto toneStep = [&] (double (*shaped)[2], int i) noexcept
    {
        _mm_store_pd (shaped[i], tone2.process (tone1.process ({ _mm_load_pd (shaped[i]) })).v);
    };
    // Every stretch starts an even number of samples into the block, so the tiny alternating
    // offset (a denormal guard for what follows) is -o on its even samples and o on its odd ones.
    const L::V gains = L::all (core.makeUpGain), offsets = L::alternating (-o);
    auto output = [&] (const double (*toned)[2], int from, int n) noexcept
    {
        const int whole = n / L::samples * L::samples;
        for (int i = 0; i < whole; i += L::samples)
            L::storeFrames (left, right, from + i, L::sub (L::mul (L::load (toned[i]), gains), offsets));
        for (int i = whole; i < n; ++i)
            storePair (left, right, from + i, Pair { _mm_load_pd (toned[i]) } * g - all ((i & 1) == 0 ? -o : o));
    };
    int before = 0, beforeCount = 0; // the stretch whose tone filters are still to run

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = numSamples - start < stretch ? numSamples - start : stretch;
        constexpr int step = L::samples * curveVectors;
        const int padded = (n + step - 1) / step * step;
        double (*const value)[2] = values[(start / stretch) & 1];
        double (*const shapedBefore)[2] = values[((start / stretch) & 1) ^ 1];

        // Only the last stretch is short, so the one before covers every sample of this one.
        if (! toneBesideSide || beforeCount == 0)
            for (int i = 0; i < n; ++i)
            {
                const Pair x = input (start + i);
                _mm_store_pd (inputs[i], x.v);
                _mm_store_pd (value[i], side.process (x).v);
            }
        else
            for (int i = 0; i < n; ++i)
            {
                const Pair x = input (start + i);
                _mm_store_pd (inputs[i], x.v);
                _mm_store_pd (value[i], side.process (x).v);
                toneStep (shapedBefore, i);
            }
        for (int i = n; i < beforeCount; ++i)
            toneStep (shapedBefore, i);
        output (shapedBefore, before, beforeCount);
        for (int i = n; i < padded; ++i) // lanes past the end compute on zeros
            _mm_store_pd (inputs[i], _mm_setzero_pd()), _mm_store_pd (value[i], _mm_setzero_pd());

        for (int i = 0; i < padded; i += step)
        {
            constexpr int K = curveVectors;
            L::V sv[K], m[K], t[K], c[K], shaped[K], u[K];
            L::I rows[K];
            for (int k = 0; k < K; ++k)
            {
                sv[k] = L::load (value[i + k * L::samples]);
                m[k] = L::magnitude (sv[k]);
            }
            lookupLanes (second, m, OutputSaturator::secondCurveScale, sameRow, t);
            for (int k = 0; k < K; ++k)
            {
                t[k] = L::add (L::load (inputs[i + k * L::samples]), L::withSignOf (t[k], sv[k]));
                c[k] = L::mul (d, t[k]);
                m[k] = L::magnitude (c[k]);
                rows[k] = L::offsetsWhereNegative (c[k], N);
            }
            lookupLanes (shaper, m, OutputSaturator::shaperScale, rows, shaped);
            for (int k = 0; k < K; ++k)
            {
                shaped[k] = L::withSignOf (shaped[k], c[k]);
                m[k] = L::magnitude (shaped[k]);
            }
            lookupLanes (second, m, OutputSaturator::secondCurveScale, sameRow, u);
            for (int k = 0; k < K; ++k)
                L::store (value[i + k * L::samples], L::div (L::withSignOf (u[k], shaped[k]), d));
        }

        if (! toneBesideSide)
        {
            for (int i = 0; i < n; ++i)
                toneStep (value, i);
            output (value, start, n);
        }
        else
            before = start, beforeCount = n;
    }
    double (*const shapedLast)[2] = values[(before / stretch) & 1];
    for (int i = 0; i < beforeCount; ++i)
        toneStep (shapedLast, i);
    output (shapedLast, before, beforeCount);
    if ((numSamples & 1) != 0)
        o = -o;

    input.finish();
    core.offset = o;
    side.save (core.sideFilter);
    tone1.save (core.toneFilter1);
    tone2.save (core.toneFilter2);
}
#endif
