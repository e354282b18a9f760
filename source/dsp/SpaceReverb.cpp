#include "dsp/SpaceReverb.h"
#include "dsp/VectorPath.h"

#include <algorithm>
#include <array>
#include <cmath>

#if BATHYRA_SSE2
 #include <xmmintrin.h>
#endif

namespace
{
#include "dsp/SpaceReverbKernel.h"

constexpr double designTankRate = 24000.0;

// Every offset a tank step reads or writes, in increasing order.
constexpr SpaceReverb::TouchedOffsets touchedOffsets (const SpaceReverb::Geometry& g) noexcept
{
    SpaceReverb::TouchedOffsets offsets {};
    size_t count = 0;
    for (unsigned o : { g.leftRead, g.leftWrite, g.rightRead, g.rightWrite, g.holdingCells[0], g.holdingCells[1] })
        offsets[count++] = o;
    for (const auto& pair : g.inputAllpasses)
        for (unsigned o : pair)
            offsets[count++] = o;
    for (const auto& pair : g.nestedAllpasses)
        for (unsigned o : pair)
            offsets[count++] = o;
    for (int k = 0; k < 4; ++k)
    {
        offsets[count++] = g.leftTaps[k];
        offsets[count++] = g.rightTaps[k];
    }
    for (size_t i = 1; i < count; ++i) // insertion sort
        for (size_t k = i; k > 0 && offsets[k] < offsets[k - 1]; --k)
        {
            const unsigned t = offsets[k];
            offsets[k] = offsets[k - 1];
            offsets[k - 1] = t;
        }
    return offsets;
}

// Whether the tank can run four steps at once, each operation on four neighbouring cells (one per
// step): a cell that an operation writes moves one offset on per step, so within four steps only
// operations less than four offsets apart can meet. That must happen only where the four-step
// loop passes the values on in registers: the tank halves' writes three before the first and
// third input allpasses, each input allpass's output one before the next one's input, and the
// holding cells one before the outputs of allpasses 9 and 14.
constexpr bool fitsFourSteps (const SpaceReverb::Geometry& g) noexcept
{
    struct Link
    {
        unsigned from, to;
    };
    const Link links[] = { { g.leftWrite, g.inputAllpasses[0][0] },     { g.rightWrite, g.inputAllpasses[2][0] },
                           { g.inputAllpasses[0][1], g.inputAllpasses[1][0] }, { g.inputAllpasses[2][1], g.inputAllpasses[3][0] },
                           { g.holdingCells[0], g.nestedAllpasses[4][1] }, { g.holdingCells[1], g.nestedAllpasses[9][1] } };
    const unsigned distances[] = { 3, 3, 1, 1, 1, 1 };
    for (size_t k = 0; k < 6; ++k)
        if (links[k].to != links[k].from + distances[k])
            return false;

    const auto offsets = touchedOffsets (g);
    for (size_t a = 0; a < offsets.size(); ++a)
        for (size_t b = a + 1; b < offsets.size() && offsets[b] - offsets[a] <= 3; ++b)
        {
            bool linked = false;
            for (const auto& link : links)
                linked = linked || (link.from == offsets[a] && link.to == offsets[b]);
            if (! linked)
                return false;
        }
    return true;
}
static_assert (fitsFourSteps (designGeometry) && fitsFourSteps (geometry44k));

constexpr double pi = 3.14159265358979323846;
constexpr double ln1000 = 6.9077554;
constexpr double decayTimes[6] = { 2.0, 4.0, 6.0, 8.0, 12.0, 16.0 };
} // namespace

int SpaceReverb::halvingsFor (double hostRate) noexcept
{
    int count = 0;
    for (double rate = hostRate; rate > 1.5 * designHostRate && count < maxHalvings; rate *= 0.5)
        ++count;
    return count;
}

double SpaceReverb::tankInputRateFor (double hostRate) noexcept
{
    if (! (hostRate > 0.0) || ! std::isfinite (hostRate))
        return designHostRate;
    return std::ldexp (hostRate, -halvingsFor (hostRate));
}

SpaceReverb::Geometry SpaceReverb::geometryFor (double hostRate)
{
    hostRate = tankInputRateFor (hostRate);
    if (hostRate == designHostRate)
        return designGeometry;
    if (hostRate == 44100.0)
        return geometry44k;
    return scaledGeometry (hostRate / designHostRate);
}

SpaceReverb::RateFilters SpaceReverb::rateFiltersFor (double hostRate)
{
    hostRate = tankInputRateFor (hostRate);
    if (hostRate == designHostRate)
        return designFilters;

    const double tankRate = 0.5 * hostRate;
    RateFilters f {};

    // One-pole crossover: the same corner in hertz, unity at DC.
    const double crossoverPole = std::pow ((double) designFilters.crossoverC2, designTankRate / tankRate);
    f.crossoverC2 = (float) crossoverPole;
    f.crossoverC1 = (float) (1.0 - crossoverPole);

    // Output lowpass: its pole moved to the same prewarped corner, its zero (near the top of the
    // band) kept, unity at DC.
    const double designPole = -(double) designFilters.postLowA1;
    const double cornerHz = std::atan ((1.0 - designPole) / (1.0 + designPole)) * designHostRate / pi;
    const double k = std::tan (pi * std::min (cornerHz / hostRate, 0.45));
    const double pole = (1.0 - k) / (1.0 + k);
    const double zero = -(double) designFilters.postLowB1 / designFilters.postLowB0;
    const double gain = (1.0 - pole) / (1.0 - zero);
    f.postLowB0 = (float) gain;
    f.postLowB1 = (float) (-gain * zero);
    f.postLowA1 = (float) -pole;

    // DC blocker: the same corner in hertz.
    f.postDcA1 = (float) -std::pow (-(double) designFilters.postDcA1, designHostRate / hostRate);
    return f;
}

SpaceDecayGains spaceDecayGains (int spaceMode, double hostRate)
{
    const double t = decayTimes[std::clamp (spaceMode, 0, 5)];
    const double loopLength = SpaceReverb::geometryFor (hostRate).loopLength;
    const double tankRate = 0.5 * SpaceReverb::tankInputRateFor (hostRate);
    // Each pass round the figure eight goes through both halves, hence the square root.
    const auto high = (float) std::exp (-ln1000 * loopLength / (t * tankRate));
    const auto low = (float) std::exp (-ln1000 * loopLength / (t * 1.5 * tankRate));
    return { std::pow (high, 0.5f), std::pow (low, 0.5f) };
}

SpaceDampingCoefficients spaceDampingCoefficients (float damp, double hostRate)
{
    const float scaled = damp * 0.01f;
    const float e = scaled > 0.0f ? std::min (scaled, 1.0f) : 0.0f; // NaN fails the comparison: flat

    const float k = std::clamp (1.0f - 0.9f * e, 0.0f, 1.0f);
    const float shelfFloor = std::pow (10.0f, (24.0f * k - 24.0f) / 20.0f);

    float c = std::clamp (0.9f - 0.6f * e, 0.0f, 1.0f);
    if (c > 0.0f)
        c = (float) std::exp (std::log (c) / 0.5701314210891724);
    const float cornerHz = 19900.0f * c + 100.0f;

    // Bilinear shelf at the design tank rate, without prewarping.
    const float tau = 1.0f / (cornerHz * 6.28318f);
    const float a = 48000.0f * tau;
    const float b = 48000.0f * tau * shelfFloor;
    const SpaceDampingCoefficients design { (b + 1.0f) / (a + 1.0f), (1.0f - b) / (a + 1.0f), -(1.0f - a) / (a + 1.0f) };

    hostRate = SpaceReverb::tankInputRateFor (hostRate);
    if (hostRate == designHostRate || shelfFloor >= 1.0f)
        return design;

    // At another rate: a first-order shelf, unity at DC, with the design's gain at two frequencies
    // inside both bands (near the design's corner and near the top). For an analogue shelf
    // (1 + s tb) / (1 + s ta) mapped bilinearly at this rate, the squared gains at the two prewarped
    // frequencies are linear in ta^2 and tb^2.
    const double tankRate = 0.5 * hostRate;
    const auto designGainSquared = [&design] (double hz)
    {
        const double w = 2.0 * pi * hz / designTankRate;
        const double nr = design.b0 + design.b1 * std::cos (w), ni = -design.b1 * std::sin (w);
        const double dr = 1.0 - design.na1 * std::cos (w), di = design.na1 * std::sin (w);
        return (nr * nr + ni * ni) / (dr * dr + di * di);
    };
    const auto prewarpedSquared = [tankRate] (double hz)
    {
        const double w = 2.0 * tankRate * std::tan (pi * hz / tankRate);
        return w * w;
    };
    const double top = std::min (10000.0, 0.45 * tankRate);
    const double corner = std::clamp (std::atan (pi * cornerHz / designTankRate) * designTankRate / pi, 200.0, 0.5 * top);
    const double g1 = designGainSquared (corner), g2 = designGainSquared (top);
    const double w1 = prewarpedSquared (corner), w2 = prewarpedSquared (top);
    const double determinant = w1 * w2 * (g2 - g1);
    const double ta2 = ((g1 - 1.0) * w2 - (g2 - 1.0) * w1) / determinant;
    const double tb2 = ((g1 - 1.0) * g2 * w2 - (g2 - 1.0) * g1 * w1) / determinant;
    if (! (ta2 > 0.0 && tb2 >= 0.0 && std::isfinite (ta2) && std::isfinite (tb2)))
        return design;

    const double sa = 2.0 * tankRate * std::sqrt (ta2), sb = 2.0 * tankRate * std::sqrt (tb2);
    return { (float) ((sb + 1.0) / (sa + 1.0)), (float) ((1.0 - sb) / (sa + 1.0)), (float) (-(1.0 - sa) / (sa + 1.0)) };
}

double spaceTailSeconds (int spaceMode, double decibels)
{
    const auto& g = designGeometry;
    // Round the figure eight: left half to right half, right half back, and the two holding cells.
    const double loopSeconds = (double) (g.rightRead - g.leftWrite + g.leftRead - g.rightWrite + 2) / designTankRate;
    const double gain = spaceDecayGains (spaceMode).gLow;
    const double decibelsPerLoop = -20.0 * std::log10 (gain * gain);

    // The loop gain sets the decay of the tank's modes on average. The allpasses delay some of the
    // lowest modes longer than the loop's length, so those fall more slowly and carry the last part
    // of the tail: measured, the response takes 16 to 23 % longer to fall by 90 dB than the loop
    // gain alone gives, in every mode. The figure allows a quarter more.
    constexpr double slowestModeAllowance = 1.25;
    return g.ringDelay / designTankRate + slowestModeAllowance * decibels / decibelsPerLoop * loopSeconds;
}

void SpaceReverb::prepare (int maximumBlockSize, double hostRate)
{
    capacity = std::max (1, maximumBlockSize);
    const auto adapterSize = (size_t) capacity + 2;
    adapterInLeft.assign (adapterSize, 0.0f);
    adapterInRight.assign (adapterSize, 0.0f);
    adapterOutLeft.assign (adapterSize, 0.0f);
    adapterOutRight.assign (adapterSize, 0.0f);

    const double tankInputRate = tankInputRateFor (hostRate);
    builtInLayout = tankInputRate == designHostRate ? designLayout : (tankInputRate == 44100.0 ? layout44k : runtimeLayout);
    halvings = halvingsFor (hostRate);
    for (int level = 0; level < maxHalvings; ++level)
    {
        const auto size = level < halvings ? (size_t) (capacity >> (level + 1)) + 2 : 0;
        halvedLeft[level].assign (size, 0.0f);
        halvedRight[level].assign (size, 0.0f);
    }
    geometry = geometryFor (hostRate);
    runsFourSteps = fourStepsAllowed && fitsFourSteps (geometry);
    offsetsInOrder = touchedOffsets (geometry);
    filters = rateFiltersFor (hostRate);
    const unsigned memorySize = memorySizeFor (geometry), ringSize = ringSizeFor (geometry);
    memoryMask = memorySize - 1;
    ringMask = ringSize - 1;
    memory.assign (memorySize, 0.0f);
    inputRingLeft.assign (ringSize, 0.0f);
    inputRingRight.assign (ringSize, 0.0f);
    path = chooseVectorPath (vectorPathLimit == VectorPath::avx512 ? VectorPath::avx2 : vectorPathLimit);
    reset();
}

void SpaceReverb::setFourStepLoop (bool allowed) noexcept
{
    fourStepsAllowed = allowed;
    runsFourSteps = allowed && fitsFourSteps (geometry);
}

void SpaceReverb::reset()
{
    std::fill (memory.begin(), memory.end(), 0.0f);
    std::fill (inputRingLeft.begin(), inputRingLeft.end(), 0.0f);
    std::fill (inputRingRight.begin(), inputRingRight.end(), 0.0f);
    state = TankState {};
    for (auto& h : halving)
    {
        h = Halving {};
        h.pending = 1;
    }

    hasCarried = false;
    carriedLeft = carriedRight = 0.0f;
    pendingCount = 1;
    heldLeft = heldRight = 0.0f;
}

float SpaceReverb::peakMagnitude() const noexcept
{
    float peak = 0.0f;
    const auto take = [&peak] (float v) { peak = std::max (peak, std::abs (v)); };
    if (! memory.empty())
        for (unsigned offset = 0; offset <= geometry.deepest; ++offset)
            take (memory[(state.writePosition + offset) & memoryMask]);
    for (const auto* ring : { &inputRingLeft, &inputRingRight })
        for (float v : *ring)
            take (v);
    for (float v : { state.crossoverLeft, state.crossoverRight, state.dampingLeft, state.dampingRight, state.holdingCell9,
                     state.holdingCell14, state.previousOdd[0], state.previousOdd[1], state.pendingB[0], state.pendingB[1],
                     carriedLeft, carriedRight, heldLeft, heldRight })
        take (v);
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
        {
            take (state.decimator[k][l]);
            take (state.interpolator[k][l]);
            if (k < 3)
                take (state.post[k][l]);
        }
    for (const auto& h : halving)
    {
        for (int k = 0; k < 4; ++k)
            for (int l = 0; l < 4; ++l)
            {
                take (h.decimator[k][l]);
                take (h.interpolator[k][l]);
            }
        for (float v : { h.previousOdd[0], h.previousOdd[1], h.carried[0], h.carried[1], h.held[0], h.held[1] })
            take (v);
    }
    return peak;
}

void SpaceReverb::clearSignal() noexcept
{
    const auto parity = [this]
    {
        struct Pairing
        {
            bool hasCarried;
            int pending;
        };
        std::array<Pairing, maxHalvings + 1> p {};
        for (int level = 0; level < maxHalvings; ++level)
            p[(size_t) level] = { halving[level].hasCarried, halving[level].pending };
        p[maxHalvings] = { hasCarried, pendingCount };
        return p;
    }();
    reset();
    for (int level = 0; level < maxHalvings; ++level)
    {
        halving[level].hasCarried = parity[(size_t) level].hasCarried;
        halving[level].pending = parity[(size_t) level].pending;
    }
    hasCarried = parity[maxHalvings].hasCarried;
    pendingCount = parity[maxHalvings].pending;
}

void SpaceReverb::skipSilence (int numSamples) noexcept
{
    // Each level pairs its input as processHalved and processChunk do and passes the pairs on.
    for (int start = 0; start < numSamples; start += capacity)
    {
        int n = std::min (capacity, numSamples - start);
        for (int level = 0; level < halvings && level < maxHalvings && n > 0; ++level)
        {
            auto& h = halving[level];
            const int total = (h.hasCarried ? 1 : 0) + n;
            const int pairs = total / 2;
            h.hasCarried = (total & 1) != 0;
            h.pending = (h.pending != 0 ? 1 : 0) + 2 * pairs - n;
            n = pairs;
        }
        if (n < 1)
            continue;
        const int total = (hasCarried ? 1 : 0) + n;
        const int pairs = total & ~1;
        pendingCount = pairs - n + pendingCount;
        hasCarried = (total & 1) != 0;
    }
}

void SpaceReverb::process (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || memory.empty() || adapterInLeft.empty())
        return;

    float* const left = channels[0];
    float* const right = numChannels > 1 ? channels[1] : nullptr;
    if (left == nullptr)
        return;

    // Longer blocks than prepared are split: the adapters make any split give the same stream.
    for (int start = 0; start < numSamples; start += capacity)
        processHalved (0, left + start, right != nullptr ? right + start : nullptr, std::min (capacity, numSamples - start));
}

void SpaceReverb::processHalved (int level, float* left, float* right, int n) noexcept
{
    // A halving may pass on no pair at all (one sample in, none carried).
    if (n < 1)
        return;
    if (level >= halvings || level >= maxHalvings)
    {
        processChunk (left, right, n);
        return;
    }

    auto& h = halving[level];
    float* const halfLeft = halvedLeft[level].data();
    float* const halfRight = halvedRight[level].data();
    const float* const sourceRight = right != nullptr ? right : left;

    AllpassChains decimator (h.decimator), interpolator (h.interpolator);

    // Pairs of samples, the first one carried over from the last block when it ended odd; branch A
    // takes the even samples, branch B the odd ones one step late.
    const int k = h.hasCarried ? 1 : 0;
    const int total = k + n;
    const int pairs = total / 2;
    const auto sampleAt = [&] (int index, int channel)
    {
        if (index < k)
            return h.carried[channel];
        return channel == 0 ? left[index - k] : sourceRight[index - k];
    };
    for (int p = 0; p < pairs; ++p)
    {
        const float x0L = sampleAt (2 * p, 0), x1L = sampleAt (2 * p + 1, 0);
        const float x0R = sampleAt (2 * p, 1), x1R = sampleAt (2 * p + 1, 1);
        const Quad branches = decimator.process (set (x0L, h.previousOdd[0], x0R, h.previousOdd[1]));
        h.previousOdd[0] = x1L;
        h.previousOdd[1] = x1R;
        const Quad sums = add (branches, swapPairs (branches));
        halfLeft[p] = 0.5f * lane0 (sums);
        halfRight[p] = 0.5f * lane2 (sums);
    }
    h.hasCarried = (total & 1) != 0;
    if (h.hasCarried)
    {
        h.carried[0] = sampleAt (total - 1, 0);
        h.carried[1] = sampleAt (total - 1, 1);
    }

    processHalved (level + 1, halfLeft, right != nullptr ? halfRight : nullptr, pairs);

    // Back to this rate: branch A gives the even sample, branch B the odd one. The first output of
    // the block is the one held back at the end of the last.
    int written = 0;
    if (h.pending != 0)
    {
        left[0] = h.held[0];
        if (right != nullptr)
            right[0] = h.held[1];
        written = 1;
    }
    for (int p = 0; p < pairs; ++p)
    {
        const float sL = halfLeft[p], sR = right != nullptr ? halfRight[p] : sL;
        const Quad upsampled = interpolator.process (set (sL, sL, sR, sR));
        const float outputs[2][2] = { { lane0 (upsampled), lane2 (upsampled) },
                                      { lane0 (swapPairs (upsampled)), lane2 (swapPairs (upsampled)) } };
        for (const auto& pair : outputs)
        {
            if (written < n)
            {
                left[written] = pair[0];
                if (right != nullptr)
                    right[written] = pair[1];
            }
            else
            {
                h.held[0] = pair[0];
                h.held[1] = pair[1];
            }
            ++written;
        }
    }
    h.pending = written - n;

    decimator.storeTo (h.decimator);
    interpolator.storeTo (h.interpolator);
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
    {
        runTank (pairs / 2);
    }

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
    TankLoop tank { state, gHigh, gLow, b0, b1, na1, geometry, filters, memoryMask, ringMask,
                    memory.data(), inputRingLeft.data(), inputRingRight.data(),
                    adapterInLeft.data(), adapterInRight.data(), adapterOutLeft.data(), adapterOutRight.data(),
                    runsFourSteps, offsetsInOrder };
#if BATHYRA_VECTOR_PATHS
    if (path == VectorPath::avx2)
    {
        runSpaceTankAvx2 (tank, builtInLayout, numSteps);
        return;
    }
#endif
    runTankLayout (tank, builtInLayout, numSteps);
}
