#include "dsp/SpaceReverb.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || defined(_M_AMD64)
 #include <xmmintrin.h>
 #define SPACE_REVERB_SSE 1
#else
 #define SPACE_REVERB_SSE 0
#endif

namespace
{
constexpr unsigned memorySize = 1u << 18;
constexpr unsigned memoryMask = memorySize - 1;
constexpr unsigned ringSize = 1u << 17;
constexpr unsigned ringMask = ringSize - 1;
constexpr unsigned ringDelay = 480;
constexpr unsigned maxOffset = 13464; // deepest offset the tank touches

constexpr float preEmphasis = -0.7554991f;
constexpr float halfbandA[4] = { 0.03583279f, 0.27204013f, 0.5720572f, 0.8271248f };
constexpr float halfbandB[4] = { 0.13409014f, 0.42432487f, 0.70629215f, 0.9415031f };
constexpr float crossoverC1 = 0.07557207f;
constexpr float crossoverC2 = 0.9244279f;
constexpr float outputGain = 0.9999285f;

constexpr float postLowB0 = 0.3502225f, postLowB1 = 0.33709568f, postLowA1 = -0.31268185f;
constexpr float postDcA1 = -0.99869186f;
constexpr float postDeEmphasisA1 = -0.7554991f;

constexpr double loopLength = 13452.0;
constexpr double ln1000 = 6.9077554;
constexpr double decayTimes[6] = { 2.0, 4.0, 6.0, 8.0, 12.0, 16.0 };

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

// Four sections in series: the halfband branches.
struct AllpassChains
{
    Quad w[4];

    Quad process (Quad x) noexcept
    {
        x = allpassSection (x, loadAligned (halfbandLanes[0]), w[0]);
        x = allpassSection (x, loadAligned (halfbandLanes[1]), w[1]);
        x = allpassSection (x, loadAligned (halfbandLanes[2]), w[2]);
        return allpassSection (x, loadAligned (halfbandLanes[3]), w[3]);
    }
};

// Lowpass, DC blocker, de-emphasis (the magnitude inverse of the decimator's pre-emphasis), output gain.
struct PostFilter
{
    Quad s[3];

    Quad process (Quad x) noexcept
    {
        const Quad y1 = add (mul (splat (postLowB0), x), s[0]);
        s[0] = sub (mul (splat (postLowB1), x), mul (splat (postLowA1), y1));
        const Quad y2 = add (y1, s[1]);
        s[1] = sub (neg (y1), mul (splat (postDcA1), y2));
        const Quad y3 = add (y2, s[2]);
        s[2] = mul (splat (-postDeEmphasisA1), y3);
        return mul (y3, splat (outputGain));
    }
};
} // namespace

SpaceDecayGains spaceDecayGains (int spaceMode)
{
    const double t = decayTimes[std::clamp (spaceMode, 0, 5)];
    // Each pass round the figure eight goes through both halves, hence the square root.
    const auto high = (float) std::exp (-ln1000 * loopLength / (t * 24000.0));
    const auto low = (float) std::exp (-ln1000 * loopLength / (t * 1.5 * 24000.0));
    return { std::pow (high, 0.5f), std::pow (low, 0.5f) };
}

SpaceDampingCoefficients spaceDampingCoefficients (float damp)
{
    const float scaled = damp * 0.01f;
    const float e = scaled > 0.0f ? std::min (scaled, 1.0f) : 0.0f; // NaN fails the comparison: flat

    const float k = std::clamp (1.0f - 0.9f * e, 0.0f, 1.0f);
    const float shelfFloor = std::pow (10.0f, (24.0f * k - 24.0f) / 20.0f);

    float c = std::clamp (0.9f - 0.6f * e, 0.0f, 1.0f);
    if (c > 0.0f)
        c = (float) std::exp (std::log (c) / 0.5701314210891724);
    const float cornerHz = 19900.0f * c + 100.0f;

    // Bilinear shelf at the tank's rate, without prewarping.
    const float tau = 1.0f / (cornerHz * 6.28318f);
    const float a = 48000.0f * tau;
    const float b = 48000.0f * tau * shelfFloor;

    return { (b + 1.0f) / (a + 1.0f), (1.0f - b) / (a + 1.0f), -(1.0f - a) / (a + 1.0f) };
}

void SpaceReverb::prepare (int maximumBlockSize)
{
    capacity = std::max (1, maximumBlockSize);
    const auto adapterSize = (size_t) capacity + 2;
    adapterInLeft.assign (adapterSize, 0.0f);
    adapterInRight.assign (adapterSize, 0.0f);
    adapterOutLeft.assign (adapterSize, 0.0f);
    adapterOutRight.assign (adapterSize, 0.0f);
    reset();
}

void SpaceReverb::reset()
{
    memory.assign (memorySize, 0.0f);
    inputRingLeft.assign (ringSize, 0.0f);
    inputRingRight.assign (ringSize, 0.0f);
    state = TankState {};

    hasCarried = false;
    carriedLeft = carriedRight = 0.0f;
    pendingCount = 1;
    heldLeft = heldRight = 0.0f;
}

void SpaceReverb::process (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || memory.empty() || adapterInLeft.empty())
        return;

    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;
    if (left == nullptr)
        return;

    // Longer blocks than prepared are split: the adapter makes any split give the same stream.
    for (int start = 0; start < numSamples; start += capacity)
        processChunk (left + start, right != nullptr ? right + start : nullptr, std::min (capacity, numSamples - start));
}

void SpaceReverb::processChunk (float* left, float* right, int n) noexcept
{
    const float* const sourceRight = right != nullptr ? right : left;

    const int k = hasCarried ? 1 : 0;
    if (hasCarried)
    {
        adapterInLeft[0] = carriedLeft;
        adapterInRight[0] = carriedRight;
    }
    std::copy (left, left + n, adapterInLeft.begin() + k);
    std::copy (sourceRight, sourceRight + n, adapterInRight.begin() + k);

    const int total = k + n;
    const int pairs = total & ~1;
    if (pairs > 0)
        runTank (pairs / 2);

    int first = 0;
    if (pendingCount != 0)
    {
        left[0] = heldLeft;
        if (right != nullptr)
            right[0] = heldRight;
        first = 1;
    }
    const int fromVector = n - first;
    std::copy (adapterOutLeft.begin(), adapterOutLeft.begin() + fromVector, left + first);
    if (right != nullptr)
        std::copy (adapterOutRight.begin(), adapterOutRight.begin() + fromVector, right + first);

    pendingCount = pairs - n + pendingCount;
    if (pendingCount == 1)
    {
        heldLeft = adapterOutLeft[(size_t) pairs - 1];
        heldRight = adapterOutRight[(size_t) pairs - 1];
    }

    hasCarried = (total & 1) != 0;
    if (hasCarried)
    {
        carriedLeft = adapterInLeft[(size_t) pairs];
        carriedRight = adapterInRight[(size_t) pairs];
    }
}

void SpaceReverb::runTank (int numSteps) noexcept
{
    // Work on local copies: stores into the tank memory could otherwise alias every float member and
    // force reloads of the states on each access.
    TankState s = state;
    const float highGain = gHigh, lowGain = gLow;
    const float damp0 = b0, damp1 = b1, dampFeedback = na1;

    AllpassChains decimator, interpolator;
    PostFilter post;
    for (int k = 0; k < 4; ++k)
    {
        decimator.w[k] = load (s.decimator[k]);
        interpolator.w[k] = load (s.interpolator[k]);
    }
    for (int k = 0; k < 3; ++k)
        post.s[k] = load (s.post[k]);

    float* const m = memory.data();
    float* const ringL = inputRingLeft.data();
    float* const ringR = inputRingRight.data();
    const float* inL = adapterInLeft.data();
    const float* inR = adapterInRight.data();
    float* outL = adapterOutLeft.data();
    float* outR = adapterOutRight.data();

    unsigned wp = s.writePosition;
    unsigned rp = s.ringPosition;

    // One internal sample of the tank; `at` maps an offset from the write position to its cell.
    const auto step = [&] (auto at)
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
            const float t = at (readOffset);
            const float low = crossoverC1 * t + crossover;
            crossover = crossoverC2 * low;
            const float v = (t - low) * highGain + low * lowGain + input;
            const float y = damp0 * v + damping;
            damping = dampFeedback * y + damp1 * v;
            at (writeOffset) = y;
        };

        // Pre-emphasis, then the polyphase halfband: branch A takes the even samples, branch B the
        // odd ones one step late.
        const float x0L = inL[0], x1L = inL[1], x0R = inR[0], x1R = inR[1];
        inL += 2;
        inR += 2;
        const Quad u = set (preEmphasis * x0L + s.previousOdd[0], s.pendingB[0],
                            preEmphasis * x0R + s.previousOdd[1], s.pendingB[1]);
        s.previousOdd[0] = x1L;
        s.previousOdd[1] = x1R;
        s.pendingB[0] = preEmphasis * x1L + x0L;
        s.pendingB[1] = preEmphasis * x1R + x0R;
        const Quad branches = decimator.process (u);
        const Quad branchSums = add (branches, swapPairs (branches));

        ringL[rp] = 0.5f * lane0 (branchSums);
        ringR[rp] = 0.5f * lane2 (branchSums);
        const float sendL = ringL[(rp + ringDelay) & ringMask];
        const float sendR = ringR[(rp + ringDelay) & ringMask];

        tankHalf (13464, 0, sendL, s.crossoverLeft, s.dampingLeft);
        tankHalf (7200, 7224, sendR, s.crossoverRight, s.dampingRight);

        allpassA (3, 171, -0.75f);
        allpassA (172, 460, -0.656f);
        allpassA (7227, 7371, -0.75f);
        allpassA (7372, 7612, -0.656f);

        allpassB (1200, 3117, -0.5f);
        allpassB (1332, 2688, -0.25f);
        allpassB (3360, 6096, -0.5f);
        allpassB (3480, 5164, -0.25f);
        allpassB (3600, 4632, -0.25f);
        allpassB (8424, 10231, -0.5f);
        allpassB (8544, 9974, -0.25f);
        allpassB (10584, 13452, -0.5f);
        allpassB (10704, 12511, -0.25f);
        allpassB (10824, 12026, -0.25f);

        const float tapsL = at (642) * 0.734375f + at (3144) * 0.546875f + at (10368) * -0.34375f + at (6480) * 0.3125f;
        const float tapsR = at (7708) * 0.734375f + at (10560) * 0.546875f + at (3336) * -0.34375f + at (13458) * 0.3125f;

        // The cells stretch allpasses 9 and 14 by one sample.
        std::swap (at (4631), s.holdingCell9);
        std::swap (at (12025), s.holdingCell14);

        wp = (wp - 1) & memoryMask;
        rp = (rp - 1) & ringMask;

        // Interpolation: branch A gives the even output sample, branch B the odd one.
        const Quad upsampled = interpolator.process (set (tapsL, tapsL, tapsR, tapsR));
        const Quad even = post.process (evenLanes (upsampled));
        const Quad odd = post.process (oddLanes (upsampled));
        storeInterleaved (outL, outR, even, odd);
        outL += 2;
        outR += 2;
    };

    // While the whole tank lies below the end of the memory, offsets need no mask; runs are split
    // where it wraps, so the per-step work stays branch-free.
    constexpr unsigned lastUnwrapped = memoryMask - maxOffset;
    for (int remaining = numSteps; remaining > 0;)
    {
        if (wp <= lastUnwrapped)
        {
            const int run = (int) std::min<unsigned> ((unsigned) remaining, wp + 1);
            for (int i = 0; i < run; ++i)
            {
                float* const base = m + wp;
                step ([base] (unsigned offset) -> float& { return base[offset]; });
            }
            remaining -= run;
        }
        else
        {
            const int run = (int) std::min<unsigned> ((unsigned) remaining, wp - lastUnwrapped);
            for (int i = 0; i < run; ++i)
                step ([m, wp] (unsigned offset) -> float& { return m[(wp + offset) & memoryMask]; });
            remaining -= run;
        }
    }

    for (int k = 0; k < 4; ++k)
    {
        store (s.decimator[k], decimator.w[k]);
        store (s.interpolator[k], interpolator.w[k]);
    }
    for (int k = 0; k < 3; ++k)
        store (s.post[k], post.s[k]);
    s.writePosition = wp;
    s.ringPosition = rp;
    state = s;
}
