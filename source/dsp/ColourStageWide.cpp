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

/** The symmetric sums two taps at a time: one 256-bit vector holds entries m and
    m + 1 of both lanes, the ascending copy supplies their partners last - m and
    last - m - 1 in the same order. The low half of each accumulator collects the
    narrow build's partial sum for m = 0 or 2 modulo 4, the high half that for 1 or
    3, in the same order, and they are added as (s0 + s1) + (s2 + s3): the result is
    the narrow build's bit for bit. */
struct WideSums
{
    static constexpr bool keepsAscendingHistory = true;

    template <int half>
    static Stereo sum (const double (*w)[2], const double (*a)[2], const PairedTaps<half>& taps) noexcept
    {
        static_assert (half % 4 == 0, "four partial sums");
        auto term = [&] (int m)
        {
            const __m256d pairs = _mm256_add_pd (_mm256_loadu_pd (w[m]), _mm256_loadu_pd (a[m]));
            return _mm256_mul_pd (_mm256_load_pd (taps.v[m]), pairs);
        };
        __m256d s01 = term (0), s23 = term (2);

        for (int m = 4; m < half; m += 4)
        {
            s01 = _mm256_add_pd (s01, term (m));
            s23 = _mm256_add_pd (s23, term (m + 2));
        }

        const __m128d lowPair = _mm_add_pd (_mm256_castpd256_pd128 (s01), _mm256_extractf128_pd (s01, 1));
        const __m128d highPair = _mm_add_pd (_mm256_castpd256_pd128 (s23), _mm256_extractf128_pd (s23, 1));
        return { _mm_add_pd (lowPair, highPair) };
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
