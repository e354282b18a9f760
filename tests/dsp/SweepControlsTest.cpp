// The sweep's control loop: every vector path gives the baseline's bits, the baseline gives the
// library functions' values (sinf, powf, tan in double) up to their last-place rounding, and its
// series keep their stated bounds over every input the chain gives them.
#include "dsp/SweepControls.h"
#include "dsp/TptFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
namespace kernel
{
#include "dsp/SweepControlsKernel.h"
} // namespace kernel
namespace series = kernel::sweep;

// Distance from the exact value in units of the last place of the float nearest to it.
double floatUnits (float value, double exact)
{
    const float nearest = std::abs ((float) exact);
    return std::abs ((double) value - exact) / (double) (std::nextafter (nearest, 1.0e30f) - nearest);
}

struct Stretch
{
    std::vector<float> lfo, waves, glide, tangent, butterworth, resonant, amplitude;
    float lastCutoff = 0.0f;
};

// The controls for the inputs in r (lfo, waves, glide), two octaves of excursion unless told.
Stretch sweepOver (VectorPath path, Stretch r, bool sine, bool gliding, double rate, float excursion = 2.0f)
{
    const auto n = r.lfo.size();
    r.tangent.resize (n);
    r.butterworth.resize (n);
    r.resonant.resize (n);
    r.amplitude.resize (n);

    SweepControls c;
    c.lfo = r.lfo.data();
    c.lfoIsSinePhase = sine;
    c.wavesPhase = r.waves.data();
    c.gliding = gliding ? r.glide.data() : nullptr;
    c.baseCutoff = 600.0f;
    c.excursion = excursion;
    c.ceiling = (float) (0.49 * rate);
    c.sampleRate = rate;
    c.butterworthDamping = TptFilter<1>::damping (0.70710677f);
    c.resonantDamping = TptFilter<1>::damping (4.5f);
    c.amplitudeDepth = 0.8f;
    c.tangent = r.tangent.data();
    c.butterworthGain = r.butterworth.data();
    c.resonantGain = r.resonant.data();
    c.amplitude = r.amplitude.data();
    runSweepControls (path, c, (int) n);
    r.lastCutoff = c.lastCutoff;
    return r;
}

Stretch sweep (VectorPath path, bool sine, bool gliding, double rate, int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> phase (0.0f, 1.0f), level (-1.0f, 1.0f), base (20.0f, 14000.0f);
    Stretch r;
    for (int i = 0; i < n; ++i)
    {
        r.lfo.push_back (sine ? phase (random) : level (random));
        r.waves.push_back (phase (random));
        r.glide.push_back (base (random));
    }
    return sweepOver (path, r, sine, gliding, rate);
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

TEST (SweepControls, SeriesKeepTheirBoundsOverTheWholeRange)
{
    // The LFO's and the waves' angles: phase x 6.2831855 for every phase the chain wraps to
    // ([0, 1), its last float included), against sin in double.
    double worstSine = 0.0, worstSineUnits = 0.0, worstSingleUnits = 0.0;
    std::vector<float> phases { 0.0f, std::nextafter (1.0f, 0.0f), 0.25f, 0.5f, 0.75f };
    for (int i = 0; i < (1 << 20); ++i)
        phases.push_back ((float) i / (float) (1 << 20));
    for (const float phase : phases)
    {
        const float angle = phase * 6.2831855f;
        const double exact = std::sin ((double) angle);
        const double series = series::sine ((double) angle);
        // (Near the zeros, the reduction's own rounding, 1e-15 of the angle, dominates.)
        worstSine = std::max (worstSine, std::abs (series - exact) / std::max (std::abs (exact), 1.0e-6));
        worstSineUnits = std::max (worstSineUnits, floatUnits ((float) series, exact));
        worstSingleUnits = std::max (worstSingleUnits, floatUnits (series::sineSingle (angle), exact));
    }
    EXPECT_LE (worstSine, 5.0e-10); // the polynomial's 3e-10 and the reduction's rounding
    EXPECT_LE (worstSineUnits, 0.51);   // the float nearest the series' value is the nearest to sin's, or its neighbour
    EXPECT_LE (worstSingleUnits, 2.25); // the waves sine in single precision

    // 2^x for every level x excursion (levels in [-1, 1], up to two octaves), and the holds.
    double worstPower = 0.0;
    for (int i = -(1 << 20); i <= (1 << 20); ++i)
    {
        const float x = 2.0f * (float) i / (float) (1 << 20);
        worstPower = std::max (worstPower, std::abs (series::power2 (x) / std::exp2 ((double) x) - 1.0));
    }
    EXPECT_LE (worstPower, 1.2e-10);
    EXPECT_EQ (series::power2 (0.0f), 1.0); // (a held level without excursion leaves the base cutoff)
    EXPECT_EQ (series::power2 (-80.0f), std::exp2 (-60.0));
    EXPECT_EQ (series::power2 (1.0e30f), std::exp2 (60.0));
    EXPECT_TRUE (std::isnan (series::power2 (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (series::sine (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (series::sineSingle (std::numeric_limits<float>::quiet_NaN())));

    // tan (pi x cutoff / rate) for cutoffs from 20 Hz to the ceiling at every rate the chain runs.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto ceiling = (float) (0.49 * rate);
        double worstTangent = 0.0;
        for (float cutoff = 20.0f; cutoff < ceiling; cutoff *= 1.00001f)
            for (const float f : { cutoff, ceiling })
            {
                const double u = series::pi * (double) f / rate;
                worstTangent = std::max (worstTangent, std::abs (series::tangent (u) / std::tan (u) - 1.0));
            }
        EXPECT_LE (worstTangent, 6.0e-11) << rate;
    }
}

// Where the cutoff holds over the stretch (no glide, and a level that stays put or no excursion),
// its tuning is computed once: the same bits as where one sample, the first, breaks the hold.
TEST (SweepControls, AHeldCutoffIsTunedOnceWithTheSameBits)
{
    struct Case
    {
        const char* name;
        bool sine;
        float level, excursion, breaking; // every sample's LFO input; the first one's where it breaks the hold
    };
    const Case cases[] = {
        { "held level", false, 0.37f, 2.0f, 0.5f },
        { "held level at the ceiling", false, 1.0f, 10.0f, -1.0f },
        { "held level at 20 Hz", false, -1.0f, 10.0f, 0.0f },
        { "no excursion", false, 0.9f, 0.0f, std::numeric_limits<float>::quiet_NaN() },
        { "sine, no excursion", true, 0.3f, 0.0f, std::numeric_limits<float>::infinity() },
    };
    for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        if (chooseVectorPath (path) != path)
            continue;
        for (const auto& c : cases)
            for (double rate : { 22050.0, 48000.0, 192000.0 })
            {
                SCOPED_TRACE (std::string (vectorPathName (path)) + " " + c.name + " " + std::to_string (rate));
                const int n = 77;
                Stretch held;
                for (int i = 0; i < n; ++i)
                {
                    held.lfo.push_back (c.level);
                    held.waves.push_back ((float) i / (float) n);
                    held.glide.push_back (0.0f);
                }
                Stretch broken = held;
                broken.lfo.insert (broken.lfo.begin(), c.breaking);
                broken.waves.insert (broken.waves.begin(), 0.0f);
                broken.glide.push_back (0.0f);

                const auto once = sweepOver (path, held, c.sine, false, rate, c.excursion);
                const auto each = sweepOver (path, broken, c.sine, false, rate, c.excursion);
                EXPECT_NE (each.tangent.front(), each.tangent.back()) << "the first sample must break the hold";
                EXPECT_EQ (once.tangent, std::vector<float> (each.tangent.begin() + 1, each.tangent.end()));
                EXPECT_EQ (once.butterworth, std::vector<float> (each.butterworth.begin() + 1, each.butterworth.end()));
                EXPECT_EQ (once.resonant, std::vector<float> (each.resonant.begin() + 1, each.resonant.end()));
                EXPECT_EQ (once.amplitude, std::vector<float> (each.amplitude.begin() + 1, each.amplitude.end()));
                EXPECT_EQ (once.lastCutoff, each.lastCutoff);
            }
    }
}
