#include "dsp/ColourStage.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

// Halfband decimator taps at odd distances 31, 29, ..., 1 from the centre (0.5),
// i.e. in the order they pair up with the newest history entries.
constexpr double decimatorTaps[16] = {
    -0.000016, 0.000067, -0.000189, 0.000438, -0.000891, 0.001653, -0.002862, 0.00469,
    -0.007364, 0.011189, -0.016631, 0.0245, -0.036479, 0.056928, -0.101933, 0.316897
};

// Oversampling filter taps at odd distances 63, 61, ..., 1 from the centre (0.5).
constexpr double oversamplingTaps[32] = {
    -5e-06, 1.2e-05, -2.5e-05, 4.5e-05, -7.5e-05, 0.000118, -0.00018, 0.000264,
    -0.000377, 0.000524, -0.000713, 0.000954, -0.001255, 0.001627, -0.002082, 0.002635,
    -0.003301, 0.004099, -0.005051, 0.006187, -0.007542, 0.009163, -0.011119, 0.013505,
    -0.01647, 0.020254, -0.025272, 0.032309, -0.043056, 0.061915, -0.105047, 0.317956
};

/** Two doubles, left and right, processed side by side: every section and sum
    runs once for both channels, with the same IEEE operations per lane. */
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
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

/** Taps stored as equal pairs so each one multiplies both lanes straight from memory. */
template <int size>
struct PairedTaps
{
    alignas (16) double v[size][2];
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

/** Symmetric FIR over a 2 * half window, newest first at w[0]: the sum of
    taps[m] * (w[m] + w[2 * half - 1 - m]). Four interleaved partial sums keep the
    dependency chains short. */
template <int half>
inline Stereo symmetricSum (const double (*w)[2], const PairedTaps<half>& taps) noexcept
{
    static_assert (half % 4 == 0, "four partial sums");
    constexpr int last = 2 * half - 1;
    auto term = [&] (int m) { return Stereo::load (taps.v[m]) * (Stereo::load (w[m]) + Stereo::load (w[last - m])); };
    Stereo a0 = term (0), a1 = term (1), a2 = term (2), a3 = term (3);

    for (int m = 4; m < half; m += 4)
    {
        a0 = a0 + term (m);
        a1 = a1 + term (m + 1);
        a2 = a2 + term (m + 2);
        a3 = a3 + term (m + 3);
    }

    return (a0 + a1) + (a2 + a3);
}

/** A trapezoidal state-variable section for both lanes, working on local copies
    of the stage's coefficients and states for the length of a block. */
struct StereoSection
{
    Stereo a1, a2, a3, m0, m1, m2, ic1, ic2;

    StereoSection (const double (&s1)[2], const double (&s2)[2], double c1, double c2, double c3,
                   double mix0, double mix1, double mix2) noexcept
        : a1 (Stereo::all (c1)), a2 (Stereo::all (c2)), a3 (Stereo::all (c3)),
          m0 (Stereo::all (mix0)), m1 (Stereo::all (mix1)), m2 (Stereo::all (mix2)),
          ic1 (Stereo::of (s1[0], s1[1])), ic2 (Stereo::of (s2[0], s2[1]))
    {
    }

    void step (Stereo x, Stereo& v1, Stereo& v2) noexcept
    {
        const Stereo two = Stereo::all (2.0);
        const Stereo v3 = x - ic2;
        v1 = a1 * ic1 + a2 * v3;
        v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = two * v1 - ic1;
        ic2 = two * v2 - ic2;
    }

    Stereo lowpass (Stereo x) noexcept
    {
        Stereo v1, v2;
        step (x, v1, v2);
        return v2;
    }

    Stereo mixed (Stereo x) noexcept
    {
        Stereo v1, v2;
        step (x, v1, v2);
        return m0 * x + m1 * v1 + m2 * v2;
    }

    void save (double (&s1)[2], double (&s2)[2]) const noexcept
    {
        alignas (16) double t[2];
        ic1.store (t);
        s1[0] = t[0], s1[1] = t[1];
        ic2.store (t);
        s2[0] = t[0], s2[1] = t[1];
    }
};

/** The soft clipper for both lanes: u / (1 + 0.01 max(0, -u)) divides positive
    values by exactly 1, so it equals the branchy form bit for bit. */
inline Stereo clipBoth (Stereo u) noexcept
{
    const Stereo zero = Stereo::all (0.0);
    return u / (Stereo::all (1.0) + Stereo::all (0.01) * max (zero, zero - u));
}

/** NaN or absurd input would stay in the recursive sections for good. */
inline double sanitise (double x) noexcept
{
    if (! (std::abs (x) <= ColourStage::inputLimit))
        return std::isnan (x) ? 0.0 : std::copysign (ColourStage::inputLimit, x);
    return x;
}
} // namespace

void ColourStage::Section::setup (double g, double k, double mix0, double mix1, double mix2) noexcept
{
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    m0 = mix0;
    m1 = mix1;
    m2 = mix2;
}

void ColourStage::Section::clear() noexcept
{
    ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0;
}

void ColourStage::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    const auto size = static_cast<size_t> (std::max (1, maximumBlockSize));
    workLeft.assign (size, 0.0);
    workRight.assign (size, 0.0);
    reset();
    coefficientsDirty = true;
}

void ColourStage::reset() noexcept
{
    lowBand.clear();
    oversampledLowpass.clear();
    highShelf.clear();
    dcBlocker.clear();
    std::memset (&decimatorEven, 0, sizeof (Ring));
    std::memset (&decimatorOdd, 0, sizeof (Ring));
    std::memset (&upsampler, 0, sizeof (Ring));
    std::memset (&downsampler, 0, sizeof (Ring));
    pos = 0;
}

void ColourStage::updateCoefficients() noexcept
{
    const double fs = sampleRate;

    // Keeps a corner below Nyquist at exotic low rates (only the shelf, below
    // about 8.2 kHz, ever gets near it); no effect at ordinary rates.
    auto tuning = [fs] (double frequency) { return std::tan (pi * std::min (frequency / fs, 0.49)); };

    const double h = std::pow (0.5, 1.5);
    lowBandGain = std::exp (1.3815510557964275) * h;
    lowBand.setup (tuning ((2.0 - h) * 420.0), 1.0 / ((2.0 - h) * 0.05), 0.0, 0.0, 1.0);

    // At 30 kHz and below the 15 kHz corner reaches the oversampled Nyquist.
    // As the rate falls towards 30 kHz this section tends to a plain pass-through,
    // so that limit is used below it: with the stuffed zero passed unfiltered the
    // halfband decimator reduces to the same 16-sample delay, and the stage keeps
    // its latency and its gain.
    lowpassBypassed = 15000.0 / fs >= 0.5;
    oversampledLowpass.setup (lowpassBypassed ? 0.0 : std::tan (pi * 15000.0 / fs),
                              1.4144271570014144, 0.0, 0.0, 1.0);

    const double A = std::pow (10.0, -0.2);
    const double shelfK = 2.380952380952381;
    highShelf.setup (tuning (4000.0) * std::sqrt (A), shelfK, A * A, shelfK * (1.0 - A) * A, 1.0 - A * A);

    dcBlocker.setup (tuning (2.0), 1.6666666666666667, 1.0, -1.6666666666666667, -1.0);

    coefficientsDirty = false;
}

void ColourStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || channels[0] == nullptr || workLeft.empty())
        return;

    float* const left = channels[0];
    float* const right = (numChannels >= 2 && channels[1] != nullptr) ? channels[1] : nullptr;
    const int capacity = static_cast<int> (workLeft.size());

    for (int start = 0; start < numSamples; start += capacity)
    {
        const int n = std::min (capacity, numSamples - start);
        const float* const inRight = right != nullptr ? right + start : left + start;

        for (int i = 0; i < n; ++i)
        {
            workLeft[(size_t) i] = static_cast<double> (left[start + i]);
            workRight[(size_t) i] = static_cast<double> (inRight[i]);
        }

        processDouble (workLeft.data(), workRight.data(), n);

        for (int i = 0; i < n; ++i)
            left[start + i] = static_cast<float> (workLeft[(size_t) i]);

        if (right != nullptr)
            for (int i = 0; i < n; ++i)
                right[start + i] = static_cast<float> (workRight[(size_t) i]);
    }
}

void ColourStage::processDouble (double* left, double* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples < 1)
        return;

    if (coefficientsDirty)
        updateCoefficients();

    auto load = [] (const Section& s) { return StereoSection (s.ic1, s.ic2, s.a1, s.a2, s.a3, s.m0, s.m1, s.m2); };
    StereoSection lb = load (lowBand), os = load (oversampledLowpass), sh = load (highShelf), dc = load (dcBlocker);
    const Stereo gL = Stereo::all (lowBandGain), two = Stereo::all (2.0), half = Stereo::all (0.5);
    const bool bypass = lowpassBypassed;
    int p = pos;

    for (int i = 0; i < numSamples; ++i)
    {
        const Stereo x = Stereo::of (sanitise (left[i]), sanitise (right[i]));
        const Stereo y1 = x + gL * lb.lowpass (x);
        const Stereo o1 = bypass ? y1 : os.lowpass (y1);
        const Stereo o2 = bypass ? Stereo::all (0.0) : os.lowpass (Stereo::all (0.0));

        // Decimation reads the history as it was before this pair arrives: the
        // centre tap only ever meets o1 values, the odd taps only o2 values.
        const Stereo y2 = two * (half * Stereo::load (decimatorEven.v[p + 15])
                                 + symmetricSum (decimatorOdd.v + p, decimatorPairs));

        p = (p + ringSize - 1) & (ringSize - 1);
        o1.store (decimatorEven.v[p]);
        o1.store (decimatorEven.v[p + ringSize]);
        o2.store (decimatorOdd.v[p]);
        o2.store (decimatorOdd.v[p + ringSize]);

        const Stereo y4 = dc.mixed (sh.mixed (y2));
        y4.store (upsampler.v[p]);
        y4.store (upsampler.v[p + ringSize]);

        // Upsampling by zero stuffing: in the first phase only the odd taps meet
        // real samples; in the second only the centre does, so that phase's value
        // is the sample from 31 steps back, and it reaches the downsampler's centre
        // 32 steps later: the sample 63 steps back.
        const Stereo c1 = clipBoth (two * symmetricSum (upsampler.v + p, oversamplingPairs));
        c1.store (downsampler.v[p]);
        c1.store (downsampler.v[p + ringSize]);

        const Stereo z = half * clipBoth (Stereo::load (upsampler.v[p + 63]))
                         + symmetricSum (downsampler.v + p, oversamplingPairs);
        z.storeLanes (left + i, right + i);
    }

    pos = p;
    lb.save (lowBand.ic1, lowBand.ic2);
    os.save (oversampledLowpass.ic1, oversampledLowpass.ic2);
    sh.save (highShelf.ic1, highShelf.ic2);
    dc.save (dcBlocker.ic1, dcBlocker.ic2);
}
