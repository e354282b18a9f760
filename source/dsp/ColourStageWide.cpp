// The colour stage's loop for processors with 256-bit vectors. This file alone is
// built for them (see the build files); ColourStage picks it at run time only where
// the processor and the system support it. Everything here has internal linkage,
// so no function built for the wider vectors can stand in for one of the others.
#include "dsp/ColourStage.h"

#if defined(__AVX__)
 #include <immintrin.h>

namespace
{
#include "dsp/ColourStageKernel.h"

/** FIR outputs two at a time: one 256-bit vector holds outputs i and i + 1,
    both lanes each, and every tap multiplies both at once. Each output keeps the
    narrow build's four partial sums, added in the same order, so the results are
    the narrow build's bit for bit. */
/** Taps stored four times over, so each multiplies a whole 256-bit vector straight from memory. */
template <int size>
struct QuadTaps
{
    alignas (32) double v[size][4];
};

template <int size>
constexpr QuadTaps<size> quadrupled (const PairedTaps<size>& taps)
{
    QuadTaps<size> q {};
    for (int i = 0; i < size; ++i)
        for (int k = 0; k < 4; ++k)
            q.v[i][k] = taps.v[i][0];
    return q;
}

constexpr auto decimatorQuads = quadrupled (decimatorPairs);
constexpr auto oversamplingQuads = quadrupled (oversamplingPairs);

template <int half>
constexpr const QuadTaps<half>& quadsFor (const PairedTaps<half>& taps)
{
    if constexpr (half == 16)
        return (void) taps, decimatorQuads;
    else
        return (void) taps, oversamplingQuads;
}

struct WideSums
{
    template <int half, class Sink>
    BATHYRA_ALWAYS_INLINE static void pair (const double (*newest)[2], int i, const PairedTaps<half>& taps, Sink&& sink) noexcept
    {
        static_assert (half % 4 == 0, "four partial sums");
        constexpr int last = 2 * half - 1;
        const double (*e)[2] = newest + i;
        const QuadTaps<half>& quads = quadsFor (taps);

        // [e[k], e[k + 1]] holds entry k of output i's window and of output i + 1's.
        auto term = [&] (int m)
        {
            const __m256d pairs = _mm256_add_pd (_mm256_loadu_pd (e[-m]), _mm256_loadu_pd (e[m - last]));
            return _mm256_mul_pd (_mm256_load_pd (quads.v[m]), pairs);
        };
        __m256d a0 = term (0), a1 = term (1), a2 = term (2), a3 = term (3);

#pragma GCC unroll 1
        for (int m = 4; m < half; m += 4)
        {
            a0 = _mm256_add_pd (a0, term (m));
            a1 = _mm256_add_pd (a1, term (m + 1));
            a2 = _mm256_add_pd (a2, term (m + 2));
            a3 = _mm256_add_pd (a3, term (m + 3));
        }

        const __m256d sums = _mm256_add_pd (_mm256_add_pd (a0, a1), _mm256_add_pd (a2, a3));
        sink (i, Stereo { _mm256_castpd256_pd128 (sums) });
        sink (i + 1, Stereo { _mm256_extractf128_pd (sums, 1) });
    }

    template <int half, class Sink>
    static void run (const double (*newest)[2], int begin, int end, const PairedTaps<half>& taps, Sink&& sink) noexcept
    {
        int i = begin;
        for (; i + 1 < end; i += 2)
            pair (newest, i, taps, sink);
        if (i < end)
            sink (i, symmetricSum (newest + i, taps));
    }
};
} // namespace

void runColourWide (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept
{
    runColour<WideSums> (core, left, right, numSamples);
}
#else
// Without 256-bit vectors in this build the stage never asks for this loop.
void runColourWide (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept
{
    runColourNarrow (core, left, right, numSamples);
}
#endif
