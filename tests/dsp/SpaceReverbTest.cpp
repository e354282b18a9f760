#include "dsp/SpaceReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double hostRate = 48000.0;
constexpr double tankRate = 24000.0; // the tank runs at half the host rate
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence (size_t n) { return { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) }; }

Stereo noise (size_t n, unsigned seed, float level = 1.0f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-level, level);
    Stereo s = silence (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = uniform (random);
        s.right[i] = uniform (random);
    }
    return s;
}

void setMode (SpaceReverb& reverb, int spaceMode, double rate = hostRate)
{
    const auto g = spaceDecayGains (spaceMode, rate);
    reverb.gHigh = g.gHigh;
    reverb.gLow = g.gLow;
}

void setDamp (SpaceReverb& reverb, float damp, double rate = hostRate)
{
    const auto c = spaceDampingCoefficients (damp, rate);
    reverb.b0 = c.b0;
    reverb.b1 = c.b1;
    reverb.na1 = c.na1;
}

SpaceReverb makeReverb (int maximumBlockSize, int spaceMode, float damp, double rate = hostRate)
{
    SpaceReverb reverb;
    reverb.prepare (maximumBlockSize, rate);
    setMode (reverb, spaceMode, rate);
    setDamp (reverb, damp, rate);
    return reverb;
}

// Processes the signal in place in blocks whose lengths cycle through `pattern`.
void render (SpaceReverb& reverb, Stereo& signal, const std::vector<int>& pattern, int numChannels = 2)
{
    const size_t n = signal.left.size();
    size_t position = 0;
    for (size_t k = 0; position < n; ++k)
    {
        const auto length = std::min ((size_t) pattern[k % pattern.size()], n - position);
        float* channels[] = { signal.left.data() + position, signal.right.data() + position };
        reverb.process (channels, numChannels, (int) length);
        position += length;
    }
}

// Index of the first sample where the two differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    const auto diff = std::mismatch (a.begin(), a.end(), b.begin());
    return diff.first == a.end() ? -1 : (long) (diff.first - a.begin());
}

long firstNonZero (const std::vector<float>& x)
{
    const auto it = std::find_if (x.begin(), x.end(), [] (float v) { return v != 0.0f; });
    return it == x.end() ? -1 : (long) (it - x.begin());
}

double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

// The samples' bit patterns, for comparisons that must hold bit for bit (NaN and -0 included).
std::vector<uint32_t> bitsOf (const std::vector<float>& x)
{
    std::vector<uint32_t> b (x.size());
    std::memcpy (b.data(), x.data(), x.size() * sizeof (float));
    return b;
}

// Decay time of an impulse response at `rate`, of one band (constant-peak bandpass, Q 2, around
// `centreHz`) or, with a centre of 0, of the whole band: Schroeder backward integration, straight
// line through the decay from `fromDb` to `toDb` below its start, extended to 60 dB.
double decayTime (const std::vector<float>& response, double rate, double centreHz, double fromDb, double toDb)
{
    const double w0 = 2.0 * pi * centreHz / rate;
    const double alpha = std::sin (w0) / (2.0 * 2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> band (response.size()), decay (response.size() + 1, 0.0);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < response.size(); ++i)
    {
        const double x = response[i];
        double y = x;
        if (centreHz > 0.0)
        {
            y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
        band[i] = y * y;
    }
    for (size_t i = response.size(); i-- > 0;)
        decay[i] = decay[i + 1] + band[i];

    const auto level = [&] (size_t i) { return 10.0 * std::log10 (decay[i] / decay[0]); };
    size_t start = 0;
    while (start < response.size() && level (start) > -fromDb)
        ++start;
    size_t end = start;
    while (end < response.size() && level (end) > -toDb)
        ++end;
    if (end >= response.size() || end - start < 100)
    {
        ADD_FAILURE() << "decay at " << centreHz << " Hz does not reach -" << toDb << " dB within the record";
        return 0.0;
    }

    double st = 0, sl = 0, stt = 0, stl = 0, count = 0;
    const size_t stride = std::max<size_t> (1, (end - start) / 4000);
    for (size_t i = start; i <= end; i += stride)
    {
        const double t = (double) i / rate, l = level (i);
        st += t;
        sl += l;
        stt += t * t;
        stl += t * l;
        ++count;
    }
    const double slope = (count * stl - st * sl) / (count * stt - st * st);
    return -60.0 / slope;
}

// The first 10 dB of one band's decay at 48 kHz. The allpasses spread the decay rates of the tank's
// modes, so later parts of the decay ring somewhat longer than the loop gain alone implies; the
// early decay follows the loop gain.
double earlyDecayTime (const std::vector<float>& response, double centreHz)
{
    return decayTime (response, hostRate, centreHz, 0.1, 10.0);
}

std::vector<float> impulseResponse (SpaceReverb& reverb, double seconds, double rate = hostRate)
{
    Stereo signal = silence ((size_t) (seconds * rate));
    signal.left[0] = signal.right[0] = 1.0f;
    render (reverb, signal, { 512 });
    return signal.left;
}

// Steady-state gain of the in-loop damping shelf at `hz`, run at the tank's rate the way the tank
// runs it: y = b0 x + s, s = na1 y + b1 x.
double shelfGainDb (const SpaceDampingCoefficients& c, double hz, double rateOfTank = tankRate)
{
    float s = 0.0f;
    double in = 0.0, out = 0.0;
    const int settle = 2400, measure = 48000;
    for (int n = 0; n < settle + measure; ++n)
    {
        const auto x = (float) std::cos (2.0 * pi * hz * n / rateOfTank);
        const float y = c.b0 * x + s;
        s = c.na1 * y + c.b1 * x;
        if (n >= settle)
        {
            in += (double) x * x;
            out += (double) y * y;
        }
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST (SpaceReverb, ImpulseIsHeldBackByTheInputRingsAndThenRingsOn)
{
    // Shortest paths through the tank, in internal samples: the 480-sample input ring, 3 more to
    // allpass 3, 1 to allpass 4 and 96 to the right tap at 7708 (580 in all); for the left output
    // 3 + 1 + 182 through allpasses 1 and 2 to the tap at 642 (666). Host samples are twice that,
    // plus the adapter's one.
    const long rightOnset = 2 * 580 + 1, leftOnset = 2 * 666 + 1;

    // Along either path the impulse meets: pre-emphasis D and the first sample of halfband branch A
    // (product of its coefficients), the 0.5 of the decimator, a flat damping shelf, the direct
    // paths of two form-A allpasses (-0.75, -0.656), the tap weight, branch A again in the
    // interpolator, the post filter's first section (its other two pass the first sample as it is)
    // and the output gain.
    const double branchA = 0.03583279 * 0.27204013 * 0.5720572 * 0.8271248;
    const double onsetValue = 0.5 * -0.7554991 * branchA * (-0.75 * -0.656) * 0.734375 * branchA * 0.3502225 * 0.9999285;

    for (const auto& pattern : std::vector<std::vector<int>> { { 64 }, { 7 }, { 1, 2 } })
    {
        SCOPED_TRACE ("first block length " + std::to_string (pattern[0]));
        SpaceReverb reverb = makeReverb (64, 2, 0.0f);
        Stereo signal = silence (48000);
        signal.left[0] = signal.right[0] = 1.0f;
        render (reverb, signal, pattern);

        EXPECT_EQ (energy (signal.left, 0, 961) + energy (signal.right, 0, 961), 0.0);
        ASSERT_EQ (firstNonZero (signal.right), rightOnset);
        ASSERT_EQ (firstNonZero (signal.left), leftOnset);
        EXPECT_NEAR (signal.right[(size_t) rightOnset], onsetValue, 1e-5 * std::abs (onsetValue));
        EXPECT_NEAR (signal.left[(size_t) leftOnset], onsetValue, 1e-5 * std::abs (onsetValue));
        // Medium decays over seconds: still clearly alive half a second later.
        EXPECT_GT (energy (signal.left, 24000, 48000), 1e-3 * energy (signal.left, 0, 24000));
    }
}

TEST (SpaceReverb, ResponseDoesNotDependOnWhereTheTankMemoryStands)
{
    // An impulse late enough that its tail runs across the wrap of the tank memory and of the input
    // rings must ring exactly like one at the start: everything before it is silence, so only the
    // memory positions differ.
    SpaceReverb early = makeReverb (512, 4, 30.0f), delayed = makeReverb (512, 4, 30.0f);
    const size_t late = 2 * ((size_t) early.getMemorySize() - 4000), length = 40000;

    Stereo first = silence (length);
    first.left[0] = 1.0f;
    first.right[3] = -0.5f;
    render (early, first, { 511 });

    Stereo second = silence (late + length);
    second.left[late] = 1.0f;
    second.right[late + 3] = -0.5f;
    render (delayed, second, { 511 }); // so that the wrap falls inside a block

    ASSERT_GT (energy (first.left, 0, length), 0.0);
    const auto tail = [&] (const std::vector<float>& x) { return std::vector<float> (x.begin() + (long) late, x.end()); };
    EXPECT_EQ (firstDifference (tail (second.left), first.left), -1);
    EXPECT_EQ (firstDifference (tail (second.right), first.right), -1);
}

TEST (SpaceReverb, BlockSplitDoesNotChangeTheStream)
{
    struct Case
    {
        const char* name;
        std::vector<int> pattern;
        int maximumBlockSize;
    };
    const std::vector<Case> cases {
        { "1", { 1 }, 6000 },
        { "2", { 2 }, 6000 },
        { "3", { 3 }, 6000 },
        { "7", { 7 }, 6000 },
        { "64", { 64 }, 6000 },
        { "511", { 511 }, 6000 },
        { "1 2 3", { 1, 2, 3 }, 6000 },
        { "511 1 64 7", { 511, 1, 64, 7 }, 6000 },
        { "with empty blocks", { 0, 5, 0, 2 }, 6000 },
        { "longer than prepared", { 6000 }, 64 },
    };
    const Stereo input = noise (6000, 11);

    // At 96 and 192 kHz the halvings in front of the tank pair samples across blocks too.
    for (const double rate : { hostRate, 96000.0, 192000.0 })
        for (const int channels : { 2, 1 })
        {
            SpaceReverb whole = makeReverb (6000, 1, 30.0f, rate);
            Stereo expected = input;
            render (whole, expected, { 6000 }, channels);
            ASSERT_GT (energy (expected.left, 4000, 6000), 0.0);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.name) + ", channels " + std::to_string (channels) + ", "
                              + std::to_string ((int) rate) + " Hz");
                SpaceReverb split = makeReverb (c.maximumBlockSize, 1, 30.0f, rate);
                Stereo actual = input;
                render (split, actual, c.pattern, channels);
                EXPECT_EQ (firstDifference (actual.left, expected.left), -1);
                EXPECT_EQ (firstDifference (actual.right, expected.right), -1);
            }
        }
}

TEST (SpaceReverb, FourStepLoopGivesTheStepByStepOutputBitForBit)
{
    // Where the layout lets the tank run four steps at once, it must give exactly what the steps
    // one by one give: at the built-in layouts, at one prepared for another rate, through the wrap
    // of the tank memory (where the runs of four steps end and start again) and with blocks that
    // stop the runs anywhere. Where the layout does not fit, the tank runs step by step.
    struct Case
    {
        double rate;
        bool runsFourSteps;
    };
    const Case cases[] = { { 48000.0, true }, { 44100.0, true }, { 50000.0, true },
                           { 96000.0, true }, { 64000.0, false }, { 32000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz");
        SpaceReverb fours = makeReverb (700, 5, 40.0f, c.rate), single = makeReverb (700, 5, 40.0f, c.rate);
        single.setFourStepLoop (false);
        EXPECT_EQ (fours.runsFourStepLoop(), c.runsFourSteps);
        EXPECT_FALSE (single.runsFourStepLoop());

        // Louder than full scale, then an impulse and its tail, past one wrap of the memory.
        const size_t hostSamplesPerStep = (size_t) 2 << SpaceReverb::halvingsFor (c.rate);
        const size_t n = hostSamplesPerStep * ((size_t) fours.getMemorySize() + 3000);
        Stereo input = noise (n, 21, 2.0f);
        std::fill (input.left.begin() + (long) (n / 2), input.left.end(), 0.0f);
        std::fill (input.right.begin() + (long) (n / 2), input.right.end(), 0.0f);
        input.left[n / 2 + 100] = 1.0f;

        Stereo expected = input, actual = input;
        render (single, expected, { 511, 1, 3, 700, 64, 2 });
        render (fours, actual, { 511, 1, 3, 700, 64, 2 });
        ASSERT_GT (energy (expected.left, n - 4000, n), 0.0);
        EXPECT_TRUE (bitsOf (actual.left) == bitsOf (expected.left));
        EXPECT_TRUE (bitsOf (actual.right) == bitsOf (expected.right));
    }
}

TEST (SpaceReverb, FourStepRunsEndingAtTheBottomOfTheMemoryWrapCorrectly)
{
    // A run of four steps can end exactly at the bottom of the tank memory (write position 3 down
    // to 0); the run after it starts at the top again and must take every cell as the steps one by
    // one do, including those it writes across the end (lost writes there would change the tail,
    // and would land outside the memory). Regular blocks after a lead-in of 0 to 3 steps reach the
    // bottom at each of the four phases of the runs; two wraps of the memory each.
    for (const double rate : { 48000.0, 44100.0 })
        for (int leadIn = 0; leadIn < 4; ++leadIn)
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, lead-in of " + std::to_string (leadIn) + " steps");
            SpaceReverb fours = makeReverb (700, 5, 40.0f, rate), single = makeReverb (700, 5, 40.0f, rate);
            single.setFourStepLoop (false);
            ASSERT_TRUE (fours.runsFourStepLoop());

            const size_t n = 2 * ((size_t) leadIn + 2 * (size_t) fours.getMemorySize() + 500);
            Stereo input = noise (n, 31, 1.0f);
            Stereo expected = input, actual = input;
            const auto run = [leadIn] (SpaceReverb& reverb, Stereo& signal)
            {
                for (size_t position = 0; position < signal.left.size();)
                {
                    const auto length = std::min<size_t> (position == 0 && leadIn > 0 ? (size_t) (2 * leadIn) : 512,
                                                          signal.left.size() - position);
                    float* channels[] = { signal.left.data() + position, signal.right.data() + position };
                    reverb.process (channels, 2, (int) length);
                    position += length;
                }
            };
            run (single, expected);
            run (fours, actual);
            EXPECT_TRUE (bitsOf (actual.left) == bitsOf (expected.left));
            EXPECT_TRUE (bitsOf (actual.right) == bitsOf (expected.right));
        }
}

TEST (SpaceReverb, EveryVectorPathGivesTheBaselineBitForBit)
{
    // The tank's loops built for AVX2 (no fused multiply-adds) must give the baseline's output bit
    // for bit: at the layouts built into the code (48 and 44.1 kHz, and 96 kHz through a halving),
    // at one prepared for another rate and at one where the four-step loop is off; over noise
    // louder than full scale in blocks of odd lengths, through a wrap of the tank memory, with the
    // decay and damping moved between blocks as the chain does when they are automated.
    // The widest path each limit gives here: AVX-512 adds nothing to the tank's four-float vectors.
    const auto expectedPath = [] (VectorPath limit)
    { return chooseVectorPath (limit == VectorPath::avx512 ? VectorPath::avx2 : limit); };
    for (const auto limit : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        SpaceReverb reverb;
        reverb.setVectorPathLimit (limit);
        reverb.prepare (512, hostRate);
        EXPECT_EQ (reverb.vectorPath(), expectedPath (limit)) << vectorPathName (limit);
    }
    if (widestVectorPath() == VectorPath::baseline)
        GTEST_SKIP() << "this processor runs only the baseline loop";

    const std::vector<int> blocks { 511, 1, 3, 700, 97, 2, 255 };
    for (const double rate : { 48000.0, 44100.0, 96000.0, 50000.0, 64000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto run = [&] (VectorPath limit, Stereo& signal)
        {
            SpaceReverb reverb;
            reverb.setVectorPathLimit (limit);
            reverb.prepare (700, rate);
            setMode (reverb, 5, rate);
            setDamp (reverb, 40.0f, rate);
            EXPECT_EQ (reverb.vectorPath(), expectedPath (limit));
            size_t position = 0;
            for (size_t k = 0; position < signal.left.size(); ++k)
            {
                if (k % 5 == 4) // automation: the mode and damping move every few blocks
                {
                    setMode (reverb, (int) (k / 5) % 6, rate);
                    setDamp (reverb, (float) ((k * 37) % 101), rate);
                }
                const auto length = std::min ((size_t) blocks[k % blocks.size()], signal.left.size() - position);
                float* channels[] = { signal.left.data() + position, signal.right.data() + position };
                reverb.process (channels, 2, (int) length);
                position += length;
            }
            return reverb.runsFourStepLoop();
        };

        const size_t hostSamplesPerStep = (size_t) 2 << SpaceReverb::halvingsFor (rate);
        const size_t n = hostSamplesPerStep * ((size_t) makeReverb (700, 5, 40.0f, rate).getMemorySize() + 3000);
        const Stereo input = noise (n, 23, 2.0f);
        Stereo expected = input;
        const bool fourSteps = run (VectorPath::baseline, expected);
        EXPECT_EQ (fourSteps, rate != 64000.0);
        ASSERT_GT (energy (expected.left, n - 4000, n), 0.0);
        for (const auto limit : { VectorPath::avx2, VectorPath::avx512 })
        {
            Stereo actual = input;
            EXPECT_EQ (run (limit, actual), fourSteps);
            EXPECT_TRUE (bitsOf (actual.left) == bitsOf (expected.left)) << vectorPathName (limit);
            EXPECT_TRUE (bitsOf (actual.right) == bitsOf (expected.right)) << vectorPathName (limit);
        }
    }
}

struct DecayCase
{
    const char* name;
    int spaceMode;
    double seconds;
    double tolerance; // relative
};

class SpaceReverbDecay : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P (SpaceReverbDecay, HighBandDecaysInTheModeTimeLowBandOneAndAHalfTimesLonger)
{
    const auto& mode = GetParam();
    SpaceReverb reverb = makeReverb (512, mode.spaceMode, 0.0f);
    const auto response = impulseResponse (reverb, 1.25 * mode.seconds + 0.2);

    // 6 kHz is well above the loop's crossover, 40 Hz well below it.
    const double high = earlyDecayTime (response, 6000.0);
    const double low = earlyDecayTime (response, 40.0);
    EXPECT_NEAR (high, mode.seconds, mode.tolerance * mode.seconds);
    EXPECT_NEAR (low, 1.5 * mode.seconds, mode.tolerance * 1.5 * mode.seconds);
    EXPECT_NEAR (low / high, 1.5, 0.15);
}

// Neighbouring modes are at least 33 % apart. The shortest mode gets more room: its first 10 dB
// fall within the tail's build-up.
INSTANTIATE_TEST_SUITE_P (Modes, SpaceReverbDecay,
                          ::testing::Values (DecayCase { "Short", 0, 2.0, 0.2 }, DecayCase { "Standard", 1, 4.0, 0.1 },
                                             DecayCase { "Medium", 2, 6.0, 0.1 }, DecayCase { "Long", 3, 8.0, 0.1 },
                                             DecayCase { "Deep", 4, 12.0, 0.1 }, DecayCase { "ExtraLong", 5, 16.0, 0.1 }),
                          [] (const ::testing::TestParamInfo<DecayCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (SpaceReverb, ModeIndexIsClampedToTheTable)
{
    const auto same = [] (SpaceDecayGains a, SpaceDecayGains b) { return a.gHigh == b.gHigh && a.gLow == b.gLow; };
    EXPECT_TRUE (same (spaceDecayGains (-1), spaceDecayGains (0)));
    EXPECT_TRUE (same (spaceDecayGains (6), spaceDecayGains (5)));
    EXPECT_TRUE (same (spaceDecayGains (1000), spaceDecayGains (5)));
    EXPECT_FALSE (same (spaceDecayGains (4), spaceDecayGains (5)));
}

TEST (SpaceReverb, DampingShelfFallsFromUnityToItsFloorAtTheTopOfTheBand)
{
    struct Case
    {
        float damp;
        double topDb; // at the tank's Nyquist frequency
    };
    for (const auto& c : { Case { 0.0f, 0.0 }, Case { 50.0f, -10.8 }, Case { 100.0f, -21.6 } })
    {
        SCOPED_TRACE ("damp " + std::to_string (c.damp));
        const auto shelf = spaceDampingCoefficients (c.damp);
        EXPECT_NEAR (shelfGainDb (shelf, 50.0), 0.0, 0.05);
        EXPECT_NEAR (shelfGainDb (shelf, tankRate / 2), c.topDb, 0.1);

        double previous = 1.0;
        for (const double hz : { 500.0, 2000.0, 5000.0, 9000.0, 11500.0 })
        {
            const double gain = shelfGainDb (shelf, hz);
            if (c.damp == 0.0f)
                EXPECT_NEAR (gain, 0.0, 0.01) << hz << " Hz";
            else
                EXPECT_LT (gain, previous) << hz << " Hz";
            previous = gain;
        }
    }

    // Full damping: the shelf is 3 dB down near 2.5 kHz.
    const auto full = spaceDampingCoefficients (100.0f);
    double low = 500.0, high = 8000.0;
    for (int i = 0; i < 20; ++i)
    {
        const double mid = 0.5 * (low + high);
        (shelfGainDb (full, mid) > -3.0 ? low : high) = mid;
    }
    EXPECT_GT (low, 2200.0);
    EXPECT_LT (low, 2700.0);
}

TEST (SpaceReverb, DampOutsideTheRangeIsClampedAndNaNGivesAFlatShelf)
{
    const auto same = [] (SpaceDampingCoefficients a, SpaceDampingCoefficients b)
    { return a.b0 == b.b0 && a.b1 == b.b1 && a.na1 == b.na1; };
    const float inf = std::numeric_limits<float>::infinity();

    EXPECT_TRUE (same (spaceDampingCoefficients (-20.0f), spaceDampingCoefficients (0.0f)));
    EXPECT_TRUE (same (spaceDampingCoefficients (-inf), spaceDampingCoefficients (0.0f)));
    EXPECT_TRUE (same (spaceDampingCoefficients (150.0f), spaceDampingCoefficients (100.0f)));
    EXPECT_TRUE (same (spaceDampingCoefficients (inf), spaceDampingCoefficients (100.0f)));

    const auto fromNaN = spaceDampingCoefficients (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isfinite (fromNaN.b0) && std::isfinite (fromNaN.b1) && std::isfinite (fromNaN.na1));
    for (const double hz : { 50.0, 3000.0, 12000.0 })
        EXPECT_NEAR (shelfGainDb (fromNaN, hz), 0.0, 0.01) << hz << " Hz";
}

TEST (SpaceReverb, DampingInTheLoopShortensOnlyTheHighBand)
{
    SpaceReverb open = makeReverb (512, 3, 0.0f);
    SpaceReverb damped = makeReverb (512, 3, 100.0f);
    const auto openResponse = impulseResponse (open, 10.2);
    const auto dampedResponse = impulseResponse (damped, 10.2);

    EXPECT_LT (earlyDecayTime (dampedResponse, 6000.0), 0.3 * earlyDecayTime (openResponse, 6000.0));
    const double openLow = earlyDecayTime (openResponse, 40.0);
    EXPECT_NEAR (earlyDecayTime (dampedResponse, 40.0), openLow, 0.05 * openLow);
}

TEST (SpaceReverb, SwitchingShortToExtraLongStretchesTheRunningTail)
{
    SpaceReverb shortTail = makeReverb (512, 0, 0.0f);
    SpaceReverb stretched = makeReverb (512, 0, 0.0f);

    Stereo burst = noise (24000, 5, 0.5f);
    std::fill (burst.left.begin() + 9600, burst.left.end(), 0.0f);
    std::fill (burst.right.begin() + 9600, burst.right.end(), 0.0f);
    Stereo copy = burst;
    render (shortTail, burst, { 512 });
    render (stretched, copy, { 512 });

    setMode (stretched, 5);
    Stereo a = silence (72000), b = silence (72000);
    render (shortTail, a, { 512 });
    render (stretched, b, { 512 });

    // The memory is kept: right after the switch the tail carries on unchanged.
    EXPECT_TRUE (std::equal (a.left.begin(), a.left.begin() + 100, b.left.begin()));
    ASSERT_GT (energy (a.left, 0, 100), 0.0);

    // Short loses 20 to 30 dB a second, Extra Long 2.5 to 4.
    const auto dropDb = [] (const std::vector<float>& x)
    { return 10.0 * std::log10 (energy (x, 4800, 14400) / energy (x, 52800, 62400)); };
    EXPECT_GT (dropDb (a.left), 15.0);
    EXPECT_LT (dropDb (b.left), 8.0);
    EXPECT_GT (energy (b.left, 4800, 14400), energy (a.left, 4800, 14400));
}

TEST (SpaceReverb, ResetMakesTheNextOutputEqualTheFirstAfterPrepare)
{
    SpaceReverb reverb = makeReverb (256, 2, 50.0f);
    const Stereo input = noise (3000, 21);

    Stereo first = input;
    render (reverb, first, { 100 });
    ASSERT_GT (energy (first.left, 2000, 3000), 0.0);

    Stereo other = noise (777, 22); // odd total: leaves a sample carried in the adapter
    render (reverb, other, { 77 });
    reverb.reset();

    Stereo second = input;
    render (reverb, second, { 100 });
    EXPECT_EQ (firstDifference (second.left, first.left), -1);
    EXPECT_EQ (firstDifference (second.right, first.right), -1);
}

TEST (SpaceReverb, MonoFeedsBothTankInputsAndWritesOnlyChannelZero)
{
    const Stereo input = noise (6000, 31);
    SpaceReverb stereo = makeReverb (512, 2, 50.0f);
    Stereo doubled { input.left, input.left };
    render (stereo, doubled, { 512 });

    SpaceReverb mono = makeReverb (512, 2, 50.0f);
    Stereo single { input.left, std::vector<float> (6000, 123.0f) };
    render (mono, single, { 512 }, 1);

    EXPECT_EQ (firstDifference (single.left, doubled.left), -1);
    EXPECT_EQ (std::count (single.right.begin(), single.right.end(), 123.0f), 6000);
    EXPECT_NE (firstDifference (doubled.left, doubled.right), -1);
}

TEST (SpaceReverb, SilenceStaysSilentAndFullScaleNoiseStaysFinite)
{
    {
        SpaceReverb reverb = makeReverb (512, 5, 50.0f);
        Stereo quiet = silence (48000);
        render (reverb, quiet, { 512 });
        EXPECT_EQ (energy (quiet.left, 0, 48000) + energy (quiet.right, 0, 48000), 0.0);
    }

    for (const float damp : { 0.0f, 100.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE ("damp " + std::to_string (damp));
        SpaceReverb reverb = makeReverb (512, 5, damp);
        Stereo loud = noise (4 * 48000, 41);
        Stereo after = silence (2 * 48000);
        render (reverb, loud, { 512 });
        render (reverb, after, { 512 });

        for (const auto* x : { &loud.left, &loud.right, &after.left, &after.right })
        {
            EXPECT_TRUE (std::all_of (x->begin(), x->end(), [] (float v) { return std::isfinite (v) && std::abs (v) < 100.0f; }));
        }
        // A stable tank decays once the input stops.
        EXPECT_LT (energy (after.left, 48000, 96000), energy (after.left, 0, 48000));
    }
}

// The reverb keeps its 48 kHz times at other rates: for every mode, the wide-band decay and the
// decay above the crossover (where the damping acts) and below it stay within 5 % of 48 kHz.
class SpaceReverbAcrossRates : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P (SpaceReverbAcrossRates, DecayTimesMatchThe48kHzOnes)
{
    const auto& mode = GetParam();
    struct Figures
    {
        double wide, high, low;
    };
    const auto measure = [&] (double rate)
    {
        SpaceReverb reverb = makeReverb (512, mode.spaceMode, 50.0f, rate);
        const auto response = impulseResponse (reverb, 0.9 * mode.seconds + 0.3, rate);
        return Figures { decayTime (response, rate, 0.0, 1.0, 20.0), decayTime (response, rate, 6000.0, 0.1, 10.0),
                         decayTime (response, rate, 100.0, 0.1, 10.0) };
    };

    const auto reference = measure (hostRate);
    for (const double rate : { 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto f = measure (rate);
        EXPECT_NEAR (f.wide, reference.wide, 0.05 * reference.wide);
        EXPECT_NEAR (f.high, reference.high, 0.05 * reference.high);
        EXPECT_NEAR (f.low, reference.low, 0.05 * reference.low);
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, SpaceReverbAcrossRates,
                          ::testing::Values (DecayCase { "Short", 0, 2.0, 0 }, DecayCase { "Standard", 1, 4.0, 0 },
                                             DecayCase { "Medium", 2, 6.0, 0 }, DecayCase { "Long", 3, 8.0, 0 },
                                             DecayCase { "Deep", 4, 12.0, 0 }, DecayCase { "ExtraLong", 5, 16.0, 0 }),
                          [] (const ::testing::TestParamInfo<DecayCase>& caseInfo) { return std::string (caseInfo.param.name); });

// The damping shelf has the 48 kHz shape in hertz at other rates, within 1 dB up to 10 kHz (the
// tank runs at 22.05 or 24 kHz inside at every usual rate).
TEST (SpaceReverb, DampingShelfKeepsItsShapeAcrossRates)
{
    for (const float damp : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
        for (const double rate : { 44100.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        {
            SCOPED_TRACE ("damp " + std::to_string (damp) + ", " + std::to_string ((int) rate) + " Hz");
            const double rateOfTank = SpaceReverb::tankInputRateFor (rate) / 2;
            EXPECT_TRUE (rateOfTank == 22050.0 || rateOfTank == 24000.0) << rateOfTank;
            const auto design = spaceDampingCoefficients (damp);
            const auto scaled = spaceDampingCoefficients (damp, rate);
            for (const double hz : { 100.0, 1000.0, 2500.0, 5000.0, 8000.0, 10000.0 })
                EXPECT_NEAR (shelfGainDb (scaled, hz, rateOfTank), shelfGainDb (design, hz), 1.0) << hz << " Hz";
        }
}

// The layout at a rate keeps every offset's order and the design's one-sample neighbours, and is the
// design itself at 48 kHz; the memories are powers of two, large enough, and not oversized.
TEST (SpaceReverb, LayoutAndMemoriesFollowTheRate)
{
    const auto offsetsOf = [] (const SpaceReverb::Geometry& g)
    {
        std::vector<unsigned> v { g.leftRead, g.leftWrite, g.rightRead, g.rightWrite, g.holdingCells[0], g.holdingCells[1] };
        for (const auto& pair : g.inputAllpasses)
            v.insert (v.end(), { pair[0], pair[1] });
        for (const auto& pair : g.nestedAllpasses)
            v.insert (v.end(), { pair[0], pair[1] });
        for (int k = 0; k < 4; ++k)
            v.insert (v.end(), { g.leftTaps[k], g.rightTaps[k] });
        return v;
    };
    const auto design = SpaceReverb::geometryFor (hostRate);
    const auto designOffsets = offsetsOf (design);
    EXPECT_EQ (design.deepest, 13464u);
    EXPECT_EQ (design.ringDelay, 480u);

    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto g = SpaceReverb::geometryFor (rate);
        const auto offsets = offsetsOf (g);
        const double ratio = SpaceReverb::tankInputRateFor (rate) / hostRate;
        for (size_t i = 0; i < offsets.size(); ++i)
        {
            // Within a few samples of the scaled design (the one-sample steps may push a little).
            EXPECT_NEAR ((double) offsets[i], designOffsets[i] * ratio, 3.0) << "offset " << i;
            for (size_t j = 0; j < offsets.size(); ++j)
            {
                if (designOffsets[i] < designOffsets[j])
                    EXPECT_LT (offsets[i], offsets[j]) << i << " before " << j;
                if (designOffsets[i] + 1 == designOffsets[j])
                    EXPECT_EQ (offsets[i] + 1, offsets[j]) << i << " next to " << j;
            }
            EXPECT_LE (offsets[i], g.deepest);
        }
        EXPECT_NEAR ((double) g.ringDelay, 480.0 * ratio, 0.5);

        SpaceReverb reverb;
        reverb.prepare (64, rate);
        const auto memory = (unsigned) reverb.getMemorySize(), ring = (unsigned) reverb.getInputRingSize();
        EXPECT_EQ (memory & (memory - 1), 0u);
        EXPECT_EQ (ring & (ring - 1), 0u);
        EXPECT_GE (memory, 4 * g.deepest); // room enough that the wrap of the memory comes rarely
        EXPECT_LE (memory, 16 * (g.deepest + 1));
        EXPECT_GT (ring, g.ringDelay);
        EXPECT_LE (ring, 2 * (g.ringDelay + 1));
    }
    EXPECT_EQ (offsetsOf (SpaceReverb::geometryFor (192000.0)), designOffsets);
    EXPECT_EQ (offsetsOf (SpaceReverb::geometryFor (88200.0)), offsetsOf (SpaceReverb::geometryFor (44100.0)));
    EXPECT_EQ (SpaceReverb::halvingsFor (48000.0), 0);
    EXPECT_EQ (SpaceReverb::halvingsFor (96000.0), 1);
    EXPECT_EQ (SpaceReverb::halvingsFor (192000.0), 2);
    EXPECT_EQ (SpaceReverb::halvingsFor (64000.0), 0);
}

// The reported tail agrees with a measured decay: in every mode, the last 50 ms window of the
// impulse response within 90 dB of the loudest one ends before the figure, and not much before it.
TEST (SpaceReverb, TailFigureAgreesWithTheMeasuredDecay)
{
    for (int spaceMode = 0; spaceMode < 6; ++spaceMode)
    {
        SCOPED_TRACE ("mode " + std::to_string (spaceMode));
        const double tail = spaceTailSeconds (spaceMode, 90.0);
        SpaceReverb reverb = makeReverb (512, spaceMode, 50.0f);
        const auto response = impulseResponse (reverb, 1.3 * tail);

        const size_t window = 2400;
        std::vector<double> windows;
        for (size_t i = 0; i + window <= response.size(); i += window)
            windows.push_back (energy (response, i, i + window));
        const double loudest = *std::max_element (windows.begin(), windows.end());
        size_t last = 0;
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i] > loudest * 1.0e-9)
                last = i;
        const double measured = (double) ((last + 1) * window) / hostRate;

        EXPECT_GT (tail, measured);
        EXPECT_LT (tail, 1.15 * measured);
        // Decibels scale the decay part only.
        EXPECT_NEAR (spaceTailSeconds (spaceMode, 60.0) - 0.02, (tail - 0.02) * 2.0 / 3.0, 1e-9);
    }
}
