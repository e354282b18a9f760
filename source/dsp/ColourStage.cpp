#include "dsp/ColourStage.h"
#include "dsp/ColourStageDesign.h"

#include <algorithm>
#include <cstring>

#if BATHYRA_SSE2
 #include <emmintrin.h>
#endif

namespace
{
#include "dsp/ColourStageKernel.h"

/** NaN or absurd input would stay in the recursive sections for good: NaN becomes 0, anything
    beyond the limit (infinities too) the limit of its sign. */
inline double sanitise (double x) noexcept
{
    if (! (std::abs (x) <= ColourStage::inputLimit))
        return std::isnan (x) ? 0.0 : std::copysign (ColourStage::inputLimit, x);
    return x;
}

/** sanitise() over a block, two values at a time where the processor has SSE2 (the same
    results: NaN is masked to +0, then the value clamped). */
void sanitiseBlock (double* x, int n) noexcept
{
    int i = 0;
#if BATHYRA_SSE2
    const __m128d low = _mm_set1_pd (-ColourStage::inputLimit), high = _mm_set1_pd (ColourStage::inputLimit);
    for (; i + 2 <= n; i += 2)
    {
        const __m128d v = _mm_loadu_pd (x + i);
        const __m128d finite = _mm_and_pd (v, _mm_cmpeq_pd (v, v));
        _mm_storeu_pd (x + i, _mm_min_pd (_mm_max_pd (finite, low), high));
    }
#endif
    for (; i < n; ++i)
        x[i] = sanitise (x[i]);
}
} // namespace

void runColourBaseline (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept
{
    runColour<NarrowSums> (core, left, right, numSamples);
}

void ColourStage::Section::setup (double g, double k, double mix0, double mix1, double mix2) noexcept
{
    // The trapezoidal step: v3 = x - ic2, v1 = a1 ic1 + a2 v3, v2 = ic2 + a2 ic1 + a3 v3,
    // ic1' = 2 v1 - ic1, ic2' = 2 v2 - ic2, written out per state term.
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    a11 = 2.0 * a1 - 1.0;
    a12 = -2.0 * a2;
    a21 = 2.0 * a2;
    a22 = 1.0 - 2.0 * a3;
    b1 = 2.0 * a2;
    b2 = 2.0 * a3;
    c1 = mix1 * a1 + mix2 * a2;
    c2 = mix2 * (1.0 - a3) - mix1 * a2;
    d = mix0 + mix1 * a2 + mix2 * a3;
    e1 = e2 = f = 0.0;
}

void ColourStage::Section::pairWithStuffedZero() noexcept
{
    e1 = c1 * a11 + c2 * a21;
    e2 = c1 * a12 + c2 * a22;
    f = c1 * b1 + c2 * b2;
    const double p11 = a11 * a11 + a12 * a21, p12 = a11 * a12 + a12 * a22;
    const double p21 = a21 * a11 + a22 * a21, p22 = a21 * a12 + a22 * a22;
    const double q1 = a11 * b1 + a12 * b2, q2 = a21 * b1 + a22 * b2;
    a11 = p11, a12 = p12, a21 = p21, a22 = p22, b1 = q1, b2 = q2;
}

void ColourStage::Section::passThrough() noexcept
{
    a11 = a22 = 1.0;
    a12 = a21 = b1 = b2 = 0.0;
    c1 = c2 = e1 = e2 = f = 0.0;
    d = 1.0;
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
    path = chooseVectorPath (vectorPathLimit);
    reset();
    coefficientsDirty = true;
}

void ColourStage::Core::clear() noexcept
{
    lowBand.clear();
    oversampledLowpass.clear();
    highShelf.clear();
    dcBlocker.clear();
    for (auto* h : { &decimatorEven, &decimatorOdd, &upsampler, &downsampler })
        std::memset (h, 0, sizeof (History));
    for (auto* h : { &decimatorOddSingle, &upsamplerSingle, &downsamplerSingle })
        std::memset (h, 0, sizeof (SingleHistory));
}

void ColourStage::reset() noexcept
{
    core.clear();
}

double ColourStage::peakMagnitude() const noexcept
{
    double peak = 0.0;
    for (const auto* section : { &core.lowBand, &core.oversampledLowpass, &core.highShelf, &core.dcBlocker })
        for (int side = 0; side < 2; ++side)
            peak = std::max ({ peak, std::abs (section->ic1[side]), std::abs (section->ic2[side]) });
    // Between blocks each history holds its newest `history` values first.
    for (const auto* h : { &core.decimatorEven, &core.decimatorOdd, &core.upsampler, &core.downsampler })
        for (int k = 0; k < Core::history; ++k)
            peak = std::max ({ peak, std::abs ((*h)[k][0]), std::abs ((*h)[k][1]) });
    for (const auto* h : { &core.decimatorOddSingle, &core.upsamplerSingle, &core.downsamplerSingle })
        for (int k = 0; k < Core::history; ++k)
            peak = std::max ({ peak, (double) std::abs ((*h)[k][0]), (double) std::abs ((*h)[k][1]) });
    return peak;
}

void ColourStage::updateCoefficients() noexcept
{
    const double fs = sampleRate;

    // Keeps a corner below Nyquist at exotic low rates (only the shelf, below
    // about 8.2 kHz, ever gets near it); no effect at ordinary rates.
    auto tuning = [fs] (double frequency) { return std::tan (pi * std::min (frequency / fs, 0.49)); };

    const double h = std::pow (0.5, 1.5);
    core.lowBandGain = std::exp (1.3815510557964275) * h;
    core.lowBand.setup (tuning ((2.0 - h) * 420.0), 1.0 / ((2.0 - h) * 0.05), 0.0, 0.0, 1.0);

    // At 30 kHz and below the 15 kHz corner reaches the oversampled Nyquist.
    // As the rate falls towards 30 kHz this section tends to a plain pass-through,
    // so that limit is used below it: with the stuffed zero passed unfiltered the
    // halfband decimator reduces to the same 16-sample delay, and the stage keeps
    // its latency and its gain. There the section passes its input through and gives zero for
    // the stuffed sample.
    core.lowpassBypassed = 15000.0 / fs >= 0.5;
    if (core.lowpassBypassed)
        core.oversampledLowpass.passThrough();
    else
    {
        core.oversampledLowpass.setup (std::tan (pi * 15000.0 / fs), 1.4144271570014144, 0.0, 0.0, 1.0);
        core.oversampledLowpass.pairWithStuffedZero();
    }

    const double A = std::pow (10.0, -0.2);
    const double shelfK = 2.380952380952381;
    core.highShelf.setup (tuning (4000.0) * std::sqrt (A), shelfK, A * A, shelfK * (1.0 - A) * A, 1.0 - A * A);

    core.dcBlocker.setup (tuning (2.0), 1.6666666666666667, 1.0, -1.6666666666666667, -1.0);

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

    sanitiseBlock (left, numSamples);
    sanitiseBlock (right, numSamples);

    switch (path)
    {
#if BATHYRA_VECTOR_PATHS
        case VectorPath::avx512: runColourAvx512 (core, left, right, numSamples); break;
        case VectorPath::avx2: runColourAvx2 (core, left, right, numSamples); break;
#else
        case VectorPath::avx512:
        case VectorPath::avx2: // never chosen in this build
#endif
        case VectorPath::baseline: runColourBaseline (core, left, right, numSamples); break;
    }
}
