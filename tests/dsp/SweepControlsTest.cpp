// The sweep's control loop: every vector path gives the baseline's bits, and the baseline gives the
// library functions' values (sinf, powf, tan in double) up to their last-place rounding.
#include "dsp/SweepControls.h"
#include "dsp/TptFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
struct Run
{
    std::vector<float> lfo, waves, glide, tangent, butterworth, resonant, amplitude;
    float lastCutoff = 0.0f;
};

Run sweep (VectorPath path, bool sine, bool gliding, double rate, int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> phase (0.0f, 1.0f), level (-1.0f, 1.0f), base (20.0f, 14000.0f);
    Run r;
    for (int i = 0; i < n; ++i)
    {
        r.lfo.push_back (sine ? phase (random) : level (random));
        r.waves.push_back (phase (random));
        r.glide.push_back (base (random));
    }
    r.tangent.resize ((size_t) n);
    r.butterworth.resize ((size_t) n);
    r.resonant.resize ((size_t) n);
    r.amplitude.resize ((size_t) n);

    SweepControls c;
    c.lfo = r.lfo.data();
    c.lfoIsSinePhase = sine;
    c.wavesPhase = r.waves.data();
    c.gliding = gliding ? r.glide.data() : nullptr;
    c.baseCutoff = 600.0f;
    c.excursion = 2.0f;
    c.ceiling = (float) (0.49 * rate);
    c.sampleRate = rate;
    c.butterworthDamping = TptFilter<1>::damping (0.70710677f);
    c.resonantDamping = TptFilter<1>::damping (4.5f);
    c.amplitudeDepth = 0.8f;
    c.tangent = r.tangent.data();
    c.butterworthGain = r.butterworth.data();
    c.resonantGain = r.resonant.data();
    c.amplitude = r.amplitude.data();
    runSweepControls (path, c, n);
    r.lastCutoff = c.lastCutoff;
    return r;
}

} // namespace

TEST (SweepControls, EveryVectorPathGivesTheBaselineBitForBit)
{
    for (const auto path : { VectorPath::avx2, VectorPath::avx512 })
    {
        if (chooseVectorPath (path) != path)
        {
            std::printf ("[ SKIPPED  ] %s: not supported by this processor\n", vectorPathName (path));
            continue;
        }
        for (bool sine : { true, false })
            for (bool gliding : { false, true })
                for (double rate : { 44100.0, 96000.0 })
                {
                    SCOPED_TRACE (std::string (vectorPathName (path)) + (sine ? " sine" : " other") + (gliding ? " gliding" : ""));
                    const int n = 517; // not a multiple of any vector width
                    const auto wide = sweep (path, sine, gliding, rate, n, 9);
                    const auto base = sweep (VectorPath::baseline, sine, gliding, rate, n, 9);
                    EXPECT_EQ (wide.tangent, base.tangent);
                    EXPECT_EQ (wide.butterworth, base.butterworth);
                    EXPECT_EQ (wide.resonant, base.resonant);
                    EXPECT_EQ (wide.amplitude, base.amplitude);
                    EXPECT_EQ (wide.lastCutoff, base.lastCutoff);
                }
    }
}

TEST (SweepControls, MatchesTheLibraryFunctionsToTheirLastPlace)
{
    for (double rate : { 44100.0, 48000.0, 192000.0 })
    {
        const int n = 4096;
        const auto r = sweep (VectorPath::baseline, true, true, rate, n, 21);
        double worstTangent = 0.0, worstAmplitude = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const float lfo = std::sin (r.lfo[(size_t) i] * 6.2831855f);
            const float cutoff = std::pow (2.0f, lfo * 2.0f) * r.glide[(size_t) i];
            const float clamped = cutoff < 20.0f ? 20.0f : std::min ((float) (0.49 * rate), cutoff);
            const float g = TptFilter<1>::tangent (clamped, rate);
            const float amplitude = (std::sin (r.waves[(size_t) i] * 6.2831855f) * 0.5f + 0.5f) * 0.8f;
            worstTangent = std::max (worstTangent, std::abs ((double) r.tangent[(size_t) i] / g - 1.0));
            worstAmplitude = std::max (worstAmplitude, (double) std::abs (r.amplitude[(size_t) i] - amplitude));
        }
        // Where a library value is not the nearest float, the results move by its last place: a
        // unit of the cutoff moves the tangent by up to 50 of its own near the ceiling (1.5e-6), a
        // unit of the sine moves the amplitude by one of the sine's (6e-8).
        EXPECT_LE (worstTangent, 2.0e-6) << rate;
        EXPECT_LE (worstAmplitude, 1.2e-7) << rate;
    }
}
