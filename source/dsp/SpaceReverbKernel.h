// The reverb tank's loops: the decimator in front of the tank, the tank's steps and the
// interpolator and post filter behind it, with the layouts and fixed filters they are built for.
// Each translation unit that runs them includes this file inside an unnamed namespace, after
// SpaceReverb.h, <algorithm>, <array> and (where BATHYRA_SSE2 is set) <xmmintrin.h>, so that the
// builds for different instruction sets never share a symbol. Every build takes the same float
// operations in the same order, unfused, so every one gives the same output bit for bit.

#if defined(__GNUC__) || defined(__clang__)
 #define SPACE_REVERB_ALWAYS_INLINE __attribute__ ((always_inline))
 #define SPACE_REVERB_NOINLINE __attribute__ ((noinline))
#else
 #define SPACE_REVERB_ALWAYS_INLINE
 #define SPACE_REVERB_NOINLINE
#endif

#define SPACE_REVERB_SSE BATHYRA_SSE2

constexpr double designHostRate = 48000.0;

constexpr SpaceReverb::Geometry designGeometry {
    13464, 0, 7200, 7224,
    { { 3, 171 }, { 172, 460 }, { 7227, 7371 }, { 7372, 7612 } },
    { { 1200, 3117 }, { 1332, 2688 }, { 3360, 6096 }, { 3480, 5164 }, { 3600, 4632 },
      { 8424, 10231 }, { 8544, 9974 }, { 10584, 13452 }, { 10704, 12511 }, { 10824, 12026 } },
    { 4631, 12025 },
    { 642, 3144, 10368, 6480 },
    { 7708, 10560, 3336, 13458 },
    480, 13452, 13464
};

constexpr unsigned roundedScale (unsigned value, double ratio) noexcept { return (unsigned) (value * ratio + 0.5); }

// The design layout with every offset scaled by `ratio` and rounded, then kept at least one past
// its predecessor in the design's order (exactly one where the design has neighbours one apart,
// such as an allpass out and the next one's in, or a holding cell), equal where the design has
// equal ones. Constant, so that the layout of a usual rate is built into the code.
constexpr SpaceReverb::Geometry scaledGeometry (double ratio) noexcept
{
    SpaceReverb::Geometry g = designGeometry;
    unsigned* offsets[44] {};
    size_t count = 0;
    for (auto* o : { &g.leftRead, &g.leftWrite, &g.rightRead, &g.rightWrite, &g.holdingCells[0], &g.holdingCells[1],
                     &g.loopLength, &g.deepest })
        offsets[count++] = o;
    for (auto& pair : g.inputAllpasses)
        for (auto& o : pair)
            offsets[count++] = &o;
    for (auto& pair : g.nestedAllpasses)
        for (auto& o : pair)
            offsets[count++] = &o;
    for (int k = 0; k < 4; ++k)
    {
        offsets[count++] = &g.leftTaps[k];
        offsets[count++] = &g.rightTaps[k];
    }
    for (size_t i = 1; i < count; ++i) // insertion sort by design value
        for (size_t k = i; k > 0 && *offsets[k] < *offsets[k - 1]; --k)
        {
            auto* t = offsets[k];
            offsets[k] = offsets[k - 1];
            offsets[k - 1] = t;
        }

    unsigned design[44] {};
    for (size_t i = 0; i < count; ++i)
        design[i] = *offsets[i];
    for (size_t i = 0; i < count; ++i)
    {
        const unsigned scaled = roundedScale (design[i], ratio);
        if (i == 0)
            *offsets[i] = scaled;
        else if (design[i] == design[i - 1])
            *offsets[i] = *offsets[i - 1];
        else if (design[i] == design[i - 1] + 1)
            *offsets[i] = *offsets[i - 1] + 1;
        else
            *offsets[i] = std::max (scaled, *offsets[i - 1] + 1);
    }
    g.ringDelay = std::max (1u, roundedScale (designGeometry.ringDelay, ratio));
    return g;
}

constexpr SpaceReverb::Geometry geometry44k = scaledGeometry (44100.0 / designHostRate);

// The tank memory holds several times the deepest offset, so that most runs of steps lie below
// its end and need no mask; the input rings only need to reach their delay.
constexpr unsigned memoryHeadroom = 8;

constexpr unsigned nextPowerOfTwo (unsigned n) noexcept
{
    unsigned p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

constexpr unsigned memorySizeFor (const SpaceReverb::Geometry& g) noexcept { return nextPowerOfTwo (g.deepest + 1) * memoryHeadroom; }
constexpr unsigned ringSizeFor (const SpaceReverb::Geometry& g) noexcept { return nextPowerOfTwo (g.ringDelay + 1); }

// The layouts built into the code: the design's (48, 96, 192 kHz) and the one for 44.1, 88.2 and
// 176.4 kHz; any other rate takes its layout from the instance.
enum Layout
{
    runtimeLayout,
    designLayout,
    layout44k
};

template <int layout>
constexpr const SpaceReverb::Geometry* builtInGeometry() noexcept
{
    return layout == designLayout ? &designGeometry : (layout == layout44k ? &geometry44k : nullptr);
}

constexpr float preEmphasis = -0.7554991f;
constexpr float halfbandA[4] = { 0.03583279f, 0.27204013f, 0.5720572f, 0.8271248f };
constexpr float halfbandB[4] = { 0.13409014f, 0.42432487f, 0.70629215f, 0.9415031f };
constexpr float outputGain = 0.9999285f;
constexpr float postDeEmphasisA1 = -0.7554991f;

constexpr SpaceReverb::RateFilters designFilters { 0.07557207f, 0.9244279f, 0.3502225f, 0.33709568f, -0.31268185f, -0.99869186f };

// The decimator and interpolator run both channels and both halfband branches side by side in four
// lanes (left A, left B, right A, right B); the post filter runs left and right in lanes 0 and 1.
// Both builds of these helpers round every lane exactly like the scalar expressions.
#if SPACE_REVERB_SSE
using Quad = __m128;
inline Quad load (const float* p) noexcept { return _mm_loadu_ps (p); }
inline Quad loadAligned (const float* p) noexcept { return _mm_load_ps (p); }
inline void store (float* p, Quad q) noexcept { _mm_storeu_ps (p, q); }
inline Quad set (float a, float b, float c, float d) noexcept { return _mm_setr_ps (a, b, c, d); }
inline Quad splat (float a) noexcept { return _mm_set1_ps (a); }
inline Quad add (Quad a, Quad b) noexcept { return _mm_add_ps (a, b); }
inline Quad sub (Quad a, Quad b) noexcept { return _mm_sub_ps (a, b); }
inline Quad mul (Quad a, Quad b) noexcept { return _mm_mul_ps (a, b); }
inline Quad neg (Quad a) noexcept { return _mm_xor_ps (a, _mm_set1_ps (-0.0f)); }
inline Quad swapPairs (Quad q) noexcept { return _mm_shuffle_ps (q, q, _MM_SHUFFLE (2, 3, 0, 1)); }
inline Quad evenLanes (Quad q) noexcept { return _mm_shuffle_ps (q, q, _MM_SHUFFLE (2, 0, 2, 0)); }
inline Quad oddLanes (Quad q) noexcept { return _mm_shuffle_ps (q, q, _MM_SHUFFLE (3, 1, 3, 1)); }
inline float lane0 (Quad q) noexcept { return _mm_cvtss_f32 (q); }
inline float lane2 (Quad q) noexcept { return _mm_cvtss_f32 (_mm_movehl_ps (q, q)); }
inline Quad reversed (Quad q) noexcept { return _mm_shuffle_ps (q, q, _MM_SHUFFLE (0, 1, 2, 3)); }
// { q[1], q[2], q[3], next[0] } and { q[3], next[0], next[1], next[2] }
inline Quad oneOn (Quad q, Quad next) noexcept
{
    return _mm_shuffle_ps (q, _mm_shuffle_ps (q, next, _MM_SHUFFLE (0, 0, 3, 3)), _MM_SHUFFLE (2, 0, 2, 1));
}
inline Quad threeOn (Quad q, Quad next) noexcept
{
    return _mm_shuffle_ps (_mm_shuffle_ps (q, next, _MM_SHUFFLE (0, 0, 3, 3)), next, _MM_SHUFFLE (2, 1, 2, 0));
}
// { a, b, 0, 0 }
inline Quad pair (float a, float b) noexcept { return _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)); }
inline float lane1 (Quad q) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (q, q, _MM_SHUFFLE (1, 1, 1, 1))); }
// From four pairs { left, right } of steps 0 to 3: lanes in memory order, { step 3, 2, 1, 0 }.
inline void pairsToLanes (const Quad (&pairs)[4], Quad& left, Quad& right) noexcept
{
    const Quad late = _mm_unpacklo_ps (pairs[3], pairs[2]), early = _mm_unpacklo_ps (pairs[1], pairs[0]);
    left = _mm_movelh_ps (late, early);
    right = _mm_movehl_ps (early, late);
}

// left = { first[0], second[0] }, right = { first[1], second[1] }
inline void storeInterleaved (float* left, float* right, Quad first, Quad second) noexcept
{
    const Quad q = _mm_unpacklo_ps (first, second);
    _mm_storel_pi (reinterpret_cast<__m64*> (left), q);
    _mm_storeh_pi (reinterpret_cast<__m64*> (right), q);
}
#else
struct Quad
{
    float v[4];
};
inline Quad load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline Quad loadAligned (const float* p) noexcept { return load (p); }
inline void store (float* p, Quad q) noexcept { std::copy (q.v, q.v + 4, p); }
inline Quad set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline Quad splat (float a) noexcept { return { { a, a, a, a } }; }
inline Quad add (Quad a, Quad b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
inline Quad sub (Quad a, Quad b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
inline Quad mul (Quad a, Quad b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
inline Quad neg (Quad a) noexcept { return { { -a.v[0], -a.v[1], -a.v[2], -a.v[3] } }; }
inline Quad swapPairs (Quad q) noexcept { return { { q.v[1], q.v[0], q.v[3], q.v[2] } }; }
inline Quad evenLanes (Quad q) noexcept { return { { q.v[0], q.v[2], q.v[0], q.v[2] } }; }
inline Quad oddLanes (Quad q) noexcept { return { { q.v[1], q.v[3], q.v[1], q.v[3] } }; }
inline float lane0 (Quad q) noexcept { return q.v[0]; }
inline float lane2 (Quad q) noexcept { return q.v[2]; }
inline Quad reversed (Quad q) noexcept { return { { q.v[3], q.v[2], q.v[1], q.v[0] } }; }
inline Quad oneOn (Quad q, Quad next) noexcept { return { { q.v[1], q.v[2], q.v[3], next.v[0] } }; }
inline Quad threeOn (Quad q, Quad next) noexcept { return { { q.v[3], next.v[0], next.v[1], next.v[2] } }; }
inline Quad pair (float a, float b) noexcept { return { { a, b, 0.0f, 0.0f } }; }
inline float lane1 (Quad q) noexcept { return q.v[1]; }
inline void pairsToLanes (const Quad (&pairs)[4], Quad& left, Quad& right) noexcept
{
    left = { { pairs[3].v[0], pairs[2].v[0], pairs[1].v[0], pairs[0].v[0] } };
    right = { { pairs[3].v[1], pairs[2].v[1], pairs[1].v[1], pairs[0].v[1] } };
}

inline void storeInterleaved (float* left, float* right, Quad first, Quad second) noexcept
{
    left[0] = first.v[0];
    left[1] = second.v[0];
    right[0] = first.v[1];
    right[1] = second.v[1];
}
#endif

alignas (16) constexpr float halfbandLanes[4][4] = {
    { halfbandA[0], halfbandB[0], halfbandA[0], halfbandB[0] },
    { halfbandA[1], halfbandB[1], halfbandA[1], halfbandB[1] },
    { halfbandA[2], halfbandB[2], halfbandA[2], halfbandB[2] },
    { halfbandA[3], halfbandB[3], halfbandA[3], halfbandB[3] },
};

// First-order allpass (c + z^-1) / (1 + c z^-1) per lane.
inline Quad allpassSection (Quad x, Quad c, Quad& w) noexcept
{
    const Quad wNew = sub (x, mul (c, w));
    const Quad y = add (mul (c, wNew), w);
    w = wNew;
    return y;
}

// Four sections in series: the halfband branches. The states are named members rather than an
// array, which the compiler would keep in memory between steps, through stores and loads on the
// filters' recursions.
struct AllpassChains
{
    Quad w0, w1, w2, w3;

    explicit AllpassChains (const float (&states)[4][4]) noexcept
        : w0 (load (states[0])), w1 (load (states[1])), w2 (load (states[2])), w3 (load (states[3]))
    {
    }

    void storeTo (float (&states)[4][4]) const noexcept
    {
        store (states[0], w0);
        store (states[1], w1);
        store (states[2], w2);
        store (states[3], w3);
    }

    Quad process (Quad x) noexcept
    {
        x = allpassSection (x, loadAligned (halfbandLanes[0]), w0);
        x = allpassSection (x, loadAligned (halfbandLanes[1]), w1);
        x = allpassSection (x, loadAligned (halfbandLanes[2]), w2);
        return allpassSection (x, loadAligned (halfbandLanes[3]), w3);
    }

    // The same over `n` inputs, with section k on input i - k in the pass that takes input i: a
    // pass then holds four independent sections instead of a chain of four, which lets the
    // processor overlap far more passes (each value takes exactly the operations of process).
    // `input (i)` is called once for each i in order; `output (i, y)` takes the output of input i.
    template <typename Input, typename Output>
    void processSkewed (int n, Input&& input, Output&& output) noexcept
    {
        const Quad c0 = loadAligned (halfbandLanes[0]), c1 = loadAligned (halfbandLanes[1]);
        const Quad c2 = loadAligned (halfbandLanes[2]), c3 = loadAligned (halfbandLanes[3]);
        Quad x1 = splat (0.0f), x2 = x1, x3 = x1; // the inputs of sections 1 to 3
        const auto pass = [&] (int i, bool edge) SPACE_REVERB_ALWAYS_INLINE
        {
            if (! edge || i >= 3)
                output (i - 3, allpassSection (x3, c3, w3));
            if (! edge || (i >= 2 && i - 2 < n))
                x3 = allpassSection (x2, c2, w2);
            if (! edge || (i >= 1 && i - 1 < n))
                x2 = allpassSection (x1, c1, w1);
            if (! edge || i < n)
                x1 = allpassSection (input (i), c0, w0);
        };
        int i = 0;
        for (const int head = std::min (3, n); i < head; ++i)
            pass (i, true);
        for (; i < n; ++i)
            pass (i, false);
        for (; i < n + 3; ++i)
            pass (i, true);
    }
};

// Lowpass, DC blocker, de-emphasis (the magnitude inverse of the decimator's pre-emphasis), output gain.
struct PostFilter
{
    Quad s0, s1, s2; // named, as in AllpassChains
    Quad lowB0, lowB1, lowA1, dcA1;

    PostFilter (const SpaceReverb::RateFilters& f, const float (&states)[3][4]) noexcept
        : s0 (load (states[0])), s1 (load (states[1])), s2 (load (states[2])),
          lowB0 (splat (f.postLowB0)), lowB1 (splat (f.postLowB1)), lowA1 (splat (f.postLowA1)), dcA1 (splat (f.postDcA1))
    {
    }

    void storeTo (float (&states)[3][4]) const noexcept
    {
        store (states[0], s0);
        store (states[1], s1);
        store (states[2], s2);
    }

    Quad process (Quad x) noexcept
    {
        const Quad y1 = add (mul (lowB0, x), s0);
        s0 = sub (mul (lowB1, x), mul (lowA1, y1));
        const Quad y2 = add (y1, s1);
        s1 = sub (neg (y1), mul (dcA1, y2));
        const Quad y3 = add (y2, s2);
        s2 = mul (splat (-postDeEmphasisA1), y3);
        return mul (y3, splat (outputGain));
    }
};

// The tank's input and output filters run over a chunk of steps each, in functions of their own:
// inlined into the tank's loop, whose many states fill the registers, the compiler would keep the
// filters' states in memory between steps, with a store and a load on every recursion. Each run
// works on local copies of the states for the same reason (float stores may alias the members).

// Pre-emphasis, then the polyphase halfband: branch A takes the even samples, branch B the odd
// ones one step late. One send per channel and step from each pair of input samples.
struct TankInput
{
    AllpassChains decimator;
    float previousOdd[2], pendingB[2];

    SPACE_REVERB_NOINLINE void run (const float* inL, const float* inR, float* sendsL, float* sendsR, int numSteps) noexcept
    {
        AllpassChains chains = decimator;
        float oddL = previousOdd[0], oddR = previousOdd[1], pendingL = pendingB[0], pendingR = pendingB[1];
        const auto input = [&] (int i) SPACE_REVERB_ALWAYS_INLINE
        {
            const float x0L = inL[2 * i], x1L = inL[2 * i + 1], x0R = inR[2 * i], x1R = inR[2 * i + 1];
            const Quad u = set (preEmphasis * x0L + oddL, pendingL, preEmphasis * x0R + oddR, pendingR);
            oddL = x1L;
            oddR = x1R;
            pendingL = preEmphasis * x1L + x0L;
            pendingR = preEmphasis * x1R + x0R;
            return u;
        };
        const auto output = [&] (int i, Quad branches) SPACE_REVERB_ALWAYS_INLINE
        {
            const Quad branchSums = add (branches, swapPairs (branches));
            sendsL[i] = 0.5f * lane0 (branchSums);
            sendsR[i] = 0.5f * lane2 (branchSums);
        };
        chains.processSkewed (numSteps, input, output);
        decimator = chains;
        previousOdd[0] = oddL;
        previousOdd[1] = oddR;
        pendingB[0] = pendingL;
        pendingB[1] = pendingR;
    }
};

// Interpolation (branch A gives the even output sample, branch B the odd one) and the post filter:
// two output samples per channel from each step's taps.
struct TankOutput
{
    AllpassChains interpolator;
    PostFilter post;

    SPACE_REVERB_NOINLINE void run (const float* tapsL, const float* tapsR, float* outL, float* outR, int numSteps) noexcept
    {
        AllpassChains chains = interpolator;
        PostFilter filter = post;
        const auto input = [&] (int i) SPACE_REVERB_ALWAYS_INLINE { return set (tapsL[i], tapsL[i], tapsR[i], tapsR[i]); };
        const auto output = [&] (int i, Quad upsampled) SPACE_REVERB_ALWAYS_INLINE
        {
            const Quad even = filter.process (evenLanes (upsampled));
            const Quad odd = filter.process (oddLanes (upsampled));
            storeInterleaved (outL + 2 * i, outR + 2 * i, even, odd);
        };
        chains.processSkewed (numSteps, input, output);
        interpolator = chains;
        post = filter;
    }
};

template <int builtIn>
void runTankLoop (SpaceReverb::TankLoop& tank, int numSteps) noexcept
{
    // Work on local copies: stores into the tank memory could otherwise alias every float the loop
    // reads through `tank` and force reloads of the states on each access. With a layout built into
    // the code, every offset and mask is a number in it.
    SpaceReverb::TankState s = tank.state;
    const float highGain = tank.gHigh, lowGain = tank.gLow;
    const float damp0 = tank.b0, damp1 = tank.b1, dampFeedback = tank.na1;
    const SpaceReverb::Geometry localGeometry = tank.geometry;
    constexpr const SpaceReverb::Geometry* fixed = builtInGeometry<builtIn>();
    const SpaceReverb::Geometry& layout = fixed != nullptr ? *fixed : localGeometry;
    const SpaceReverb::RateFilters f = builtIn == designLayout ? designFilters : tank.filters;
    const float crossoverC1 = f.crossoverC1, crossoverC2 = f.crossoverC2;
    const unsigned mask = fixed != nullptr ? memorySizeFor (*fixed) - 1 : tank.memoryMask;
    const unsigned rmask = fixed != nullptr ? ringSizeFor (*fixed) - 1 : tank.ringMask;

    TankInput tankInput { AllpassChains (s.decimator), { s.previousOdd[0], s.previousOdd[1] }, { s.pendingB[0], s.pendingB[1] } };
    TankOutput tankOutput { AllpassChains (s.interpolator), PostFilter (f, s.post) };

    float* const m = tank.memory;
    float* const ringL = tank.ringLeft;
    float* const ringR = tank.ringRight;
    const float* const inL = tank.inLeft;
    const float* const inR = tank.inRight;
    float* const outL = tank.outLeft;
    float* const outR = tank.outRight;

    unsigned wp = s.writePosition;
    unsigned rp = s.ringPosition;

    // The decimator, the tank and the interpolator run as three loops over chunks of steps, the
    // sends and the taps passed between them in these arrays: each loop's own recursions are then
    // short enough for the processor to overlap many steps, where one loop over everything waits
    // on the long chains of the halfband filters and the post filter within every step.
    constexpr int chunkSteps = 64;
    alignas (16) float sendsL[chunkSteps], sendsR[chunkSteps], tapsL[chunkSteps], tapsR[chunkSteps];

    // Crossover, loop gains and damping shelf of one tank half, for the sample read at its start.
    const auto tankFilter = [&] (float t, float input, float& crossover, float& damping) SPACE_REVERB_ALWAYS_INLINE
    {
        const float low = crossoverC1 * t + crossover;
        crossover = crossoverC2 * low;
        const float v = (t - low) * highGain + low * lowGain + input;
        const float y = damp0 * v + damping;
        damping = dampFeedback * y + damp1 * v;
        return y;
    };

    // One internal sample of the tank, the `i`th of the chunk; `at` maps an offset from the write
    // position to its cell. Inlined by force into both runs below, so that the offsets stay numbers
    // in the code.
    const auto step = [&] (auto at, int i) SPACE_REVERB_ALWAYS_INLINE
    {
        const auto allpassA = [&at] (unsigned in, unsigned out, float g)
        {
            const float x = at (in);
            const float y = g * x + at (out);
            at (out) = y;
            at (in) = x - g * y;
        };

        const auto allpassB = [&at] (unsigned in, unsigned out, float g)
        {
            const float x = at (in);
            const float d = at (out);
            const float w = x - g * d;
            at (in) = w;
            at (out) = g * w + d;
        };

        const auto tankHalf = [&] (unsigned readOffset, unsigned writeOffset, float input, float& crossover, float& damping)
        {
            at (writeOffset) = tankFilter (at (readOffset), input, crossover, damping);
        };

        ringL[rp] = sendsL[i];
        ringR[rp] = sendsR[i];
        const float sendL = ringL[(rp + layout.ringDelay) & rmask];
        const float sendR = ringR[(rp + layout.ringDelay) & rmask];

        tankHalf (layout.leftRead, layout.leftWrite, sendL, s.crossoverLeft, s.dampingLeft);
        tankHalf (layout.rightRead, layout.rightWrite, sendR, s.crossoverRight, s.dampingRight);

        allpassA (layout.inputAllpasses[0][0], layout.inputAllpasses[0][1], -0.75f);
        allpassA (layout.inputAllpasses[1][0], layout.inputAllpasses[1][1], -0.656f);
        allpassA (layout.inputAllpasses[2][0], layout.inputAllpasses[2][1], -0.75f);
        allpassA (layout.inputAllpasses[3][0], layout.inputAllpasses[3][1], -0.656f);

        allpassB (layout.nestedAllpasses[0][0], layout.nestedAllpasses[0][1], -0.5f);
        allpassB (layout.nestedAllpasses[1][0], layout.nestedAllpasses[1][1], -0.25f);
        allpassB (layout.nestedAllpasses[2][0], layout.nestedAllpasses[2][1], -0.5f);
        allpassB (layout.nestedAllpasses[3][0], layout.nestedAllpasses[3][1], -0.25f);
        allpassB (layout.nestedAllpasses[4][0], layout.nestedAllpasses[4][1], -0.25f);
        allpassB (layout.nestedAllpasses[5][0], layout.nestedAllpasses[5][1], -0.5f);
        allpassB (layout.nestedAllpasses[6][0], layout.nestedAllpasses[6][1], -0.25f);
        allpassB (layout.nestedAllpasses[7][0], layout.nestedAllpasses[7][1], -0.5f);
        allpassB (layout.nestedAllpasses[8][0], layout.nestedAllpasses[8][1], -0.25f);
        allpassB (layout.nestedAllpasses[9][0], layout.nestedAllpasses[9][1], -0.25f);

        tapsL[i] = at (layout.leftTaps[0]) * 0.734375f + at (layout.leftTaps[1]) * 0.546875f
                            + at (layout.leftTaps[2]) * -0.34375f + at (layout.leftTaps[3]) * 0.3125f;
        tapsR[i] = at (layout.rightTaps[0]) * 0.734375f + at (layout.rightTaps[1]) * 0.546875f
                            + at (layout.rightTaps[2]) * -0.34375f + at (layout.rightTaps[3]) * 0.3125f;

        // The cells stretch allpasses 9 and 14 by one sample.
        std::swap (at (layout.holdingCells[0]), s.holdingCell9);
        std::swap (at (layout.holdingCells[1]), s.holdingCell14);

        wp = (wp - 1) & mask;
        rp = (rp - 1) & rmask;
    };

    // Four steps at once where the memory does not wrap (and the layout allows it, fitsFourSteps):
    // each allpass and tap works on the four neighbouring cells that its offset meets in the four
    // steps, lane k holding step 3 - k (the order in memory), with exactly the operations of the
    // steps one by one. `cells` is the memory at the write position of the last of the four.
    // The memory is written in an order that keeps it as the steps one by one leave it; but the
    // values that an operation passes on within the four steps also go on in registers (oneOn,
    // threeOn of this and the last four steps' vectors, `previous`), since reading them back
    // from cells that two overlapping stores have just written would wait for those stores.
    struct Previous
    {
        Quad left, right, input0, input2, hold9, hold14;
    } previous {};
    // The last four steps' vectors as the memory holds them where their lanes are used (after
    // steps one by one, or at the start of a run). `cell (offset)` is the cell at the write position.
    const auto loadPrevious = [&] (auto cell) SPACE_REVERB_ALWAYS_INLINE
    {
        const auto last = [&cell] (unsigned offset) { return set (cell (offset + 1), cell (offset + 2), cell (offset + 3), cell (offset + 4)); };
        previous = { last (layout.leftWrite),      last (layout.rightWrite),      last (layout.inputAllpasses[0][1]),
                     last (layout.inputAllpasses[2][1]), last (layout.holdingCells[0]), last (layout.holdingCells[1]) };
    };
    // `cellsOf (offset)` points to the four cells that an offset meets in the four steps.
    const auto fourSteps = [&] (auto cellsOf, int i) SPACE_REVERB_ALWAYS_INLINE
    {
        const auto cellsAt = [&cellsOf] (unsigned offset) { return load (cellsOf (offset)); };
        const auto put = [&cellsOf] (unsigned offset, Quad q) { store (cellsOf (offset), q); };

        // The tank halves step by step (their filters recur), left and right side by side in
        // lanes 0 and 1, with the operations of tankFilter.
        Quad crossover = pair (s.crossoverLeft, s.crossoverRight), damping = pair (s.dampingLeft, s.dampingRight);
        Quad halves[4];
        for (int j = 0; j < 4; ++j)
        {
            ringL[rp] = sendsL[i + j];
            ringR[rp] = sendsR[i + j];
            const Quad send = pair (ringL[(rp + layout.ringDelay) & rmask], ringR[(rp + layout.ringDelay) & rmask]);
            rp = (rp - 1) & rmask;
            const Quad t = pair (cellsOf (layout.leftRead)[3 - j], cellsOf (layout.rightRead)[3 - j]);
            const Quad low = add (mul (splat (crossoverC1), t), crossover);
            crossover = mul (splat (crossoverC2), low);
            const Quad v = add (add (mul (sub (t, low), splat (highGain)), mul (low, splat (lowGain))), send);
            const Quad y = add (mul (splat (damp0), v), damping);
            damping = add (mul (splat (dampFeedback), y), mul (splat (damp1), v));
            halves[j] = y;
        }
        s.crossoverLeft = lane0 (crossover);
        s.crossoverRight = lane1 (crossover);
        s.dampingLeft = lane0 (damping);
        s.dampingRight = lane1 (damping);
        Quad left, right;
        pairsToLanes (halves, left, right);
        put (layout.leftWrite, left);
        put (layout.rightWrite, right);

        // The input allpasses return their outputs, which the next one takes in one step later.
        const auto allpassA = [&] (unsigned in, unsigned out, Quad x, float gain)
        {
            const Quad g = splat (gain);
            const Quad y = add (mul (g, x), cellsAt (out));
            put (out, y);
            put (in, sub (x, mul (g, y)));
            return y;
        };
        const auto allpassB = [&] (unsigned in, unsigned out, Quad d, float gain)
        {
            const Quad g = splat (gain);
            const Quad w = sub (cellsAt (in), mul (g, d));
            put (in, w);
            put (out, add (mul (g, w), d));
        };

        const Quad input0 = allpassA (layout.inputAllpasses[0][0], layout.inputAllpasses[0][1], threeOn (left, previous.left), -0.75f);
        allpassA (layout.inputAllpasses[1][0], layout.inputAllpasses[1][1], oneOn (input0, previous.input0), -0.656f);
        const Quad input2 = allpassA (layout.inputAllpasses[2][0], layout.inputAllpasses[2][1], threeOn (right, previous.right), -0.75f);
        allpassA (layout.inputAllpasses[3][0], layout.inputAllpasses[3][1], oneOn (input2, previous.input2), -0.656f);

        // The holding cells: each step swaps one cell with the held value, so the four cells move
        // on by one, the held value entering at the first step and the fourth cell's leaving.
        const Quad cells9 = cellsAt (layout.holdingCells[0]), cells14 = cellsAt (layout.holdingCells[1]);
        const Quad hold9 = oneOn (cells9, splat (s.holdingCell9)), hold14 = oneOn (cells14, splat (s.holdingCell14));
        s.holdingCell9 = lane0 (cells9);
        s.holdingCell14 = lane0 (cells14);
        put (layout.holdingCells[0], hold9);
        put (layout.holdingCells[1], hold14);

        const auto& n = layout.nestedAllpasses;
        allpassB (n[0][0], n[0][1], cellsAt (n[0][1]), -0.5f);
        allpassB (n[1][0], n[1][1], cellsAt (n[1][1]), -0.25f);
        allpassB (n[2][0], n[2][1], cellsAt (n[2][1]), -0.5f);
        allpassB (n[3][0], n[3][1], cellsAt (n[3][1]), -0.25f);
        allpassB (n[4][0], n[4][1], oneOn (hold9, previous.hold9), -0.25f);
        allpassB (n[5][0], n[5][1], cellsAt (n[5][1]), -0.5f);
        allpassB (n[6][0], n[6][1], cellsAt (n[6][1]), -0.25f);
        allpassB (n[7][0], n[7][1], cellsAt (n[7][1]), -0.5f);
        allpassB (n[8][0], n[8][1], cellsAt (n[8][1]), -0.25f);
        allpassB (n[9][0], n[9][1], oneOn (hold14, previous.hold14), -0.25f);

        const auto taps = [&] (const unsigned (&offsets)[4])
        {
            return add (add (add (mul (cellsAt (offsets[0]), splat (0.734375f)), mul (cellsAt (offsets[1]), splat (0.546875f))),
                             mul (cellsAt (offsets[2]), splat (-0.34375f))),
                        mul (cellsAt (offsets[3]), splat (0.3125f)));
        };
        store (tapsL + i, reversed (taps (layout.leftTaps)));
        store (tapsR + i, reversed (taps (layout.rightTaps)));

        previous = { left, right, input0, input2, hold9, hold14 };
        wp = (wp - 4) & mask; // a run may end at the bottom of the memory; the next one starts at its top
    };
    const bool inFours = tank.fourSteps;
    const SpaceReverb::TouchedOffsets& offsets = tank.offsets;

    // Where the memory wraps, four steps at once still work for every offset whose four cells lie
    // on one side of the end: all but those that end at one of the first three cells.
    const auto fourCellsWrap = [&] (unsigned position)
    {
        const unsigned first = mask + 1 - position; // the offset that meets the first cell
        const auto* const o = std::lower_bound (offsets.begin(), offsets.end(), first);
        return o != offsets.end() && *o <= first + 2;
    };

    const unsigned lastUnwrapped = mask - layout.deepest;
    for (int done = 0; done < numSteps; done += chunkSteps)
    {
        const int chunk = std::min (chunkSteps, numSteps - done);

        tankInput.run (inL + 2 * done, inR + 2 * done, sendsL, sendsR, chunk);

        // While the whole tank lies below the end of the memory, offsets need no mask; runs are
        // split where it wraps, so the per-step work stays branch-free.
        for (int i = 0; i < chunk;)
        {
            if (wp <= lastUnwrapped)
            {
                const int end = i + (int) std::min<unsigned> ((unsigned) (chunk - i), wp + 1);
                if (inFours && end - i >= 4)
                {
                    loadPrevious ([base = m + wp] (unsigned offset) { return base[offset]; });
                    for (; i + 4 <= end; i += 4)
                        fourSteps ([cells = m + wp - 3] (unsigned offset) { return cells + offset; }, i);
                }
                for (; i < end; ++i)
                {
                    float* const base = m + wp;
                    step ([base] (unsigned offset) -> float& { return base[offset]; }, i);
                }
            }
            else
            {
                const int end = i + (int) std::min<unsigned> ((unsigned) (chunk - i), wp - lastUnwrapped);
                bool hasPrevious = false;
                while (i < end)
                {
                    if (inFours && end - i >= 4 && ! fourCellsWrap (wp))
                    {
                        if (! hasPrevious)
                            loadPrevious ([m, wp, wrap = mask] (unsigned offset) { return m[(wp + offset) & wrap]; });
                        hasPrevious = true;
                        fourSteps ([m, first = wp - 3, wrap = mask] (unsigned offset) { return m + ((first + offset) & wrap); }, i);
                        i += 4;
                    }
                    else
                    {
                        step ([m, wp, wrap = mask] (unsigned offset) -> float& { return m[(wp + offset) & wrap]; }, i);
                        hasPrevious = false;
                        ++i;
                    }
                }
            }
        }

        tankOutput.run (tapsL, tapsR, outL + 2 * done, outR + 2 * done, chunk);
    }

    tankInput.decimator.storeTo (s.decimator);
    tankOutput.interpolator.storeTo (s.interpolator);
    tankOutput.post.storeTo (s.post);
    for (int c = 0; c < 2; ++c)
    {
        s.previousOdd[c] = tankInput.previousOdd[c];
        s.pendingB[c] = tankInput.pendingB[c];
    }
    s.writePosition = wp;
    s.ringPosition = rp;
    tank.state = s;
}

// The loop for the prepared layout: one of those built into the code (Layout) or the instance's own.
inline void runTankLayout (SpaceReverb::TankLoop& tank, int layout, int numSteps) noexcept
{
    if (layout == designLayout)
        runTankLoop<designLayout> (tank, numSteps);
    else if (layout == layout44k)
        runTankLoop<layout44k> (tank, numSteps);
    else
        runTankLoop<runtimeLayout> (tank, numSteps);
}
