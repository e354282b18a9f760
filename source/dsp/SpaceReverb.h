#pragma once

#include "dsp/VectorPath.h"

#include <array>
#include <vector>

struct SpaceDecayGains
{
    float gHigh, gLow;
};

struct SpaceDampingCoefficients
{
    float b0, b1, na1;
};

// Per-half loop gains for a decay mode (0 "Short" .. 5 "Extra Long", clamped): T60 of 2, 4, 6, 8, 12
// or 16 s above the tank's crossover and 1.5 times that below it, for the tank as it is laid out at
// the given host rate.
SpaceDecayGains spaceDecayGains (int spaceMode, double hostRate = 48000.0);

// First-order high shelf inside the tank loop for `damp` in percent (clamped to 0..100; NaN counts as
// 0, a flat filter): unity at DC, falling towards the top of the internal band. At other host rates
// than 48 kHz the shelf is laid out so that its corner and floor fall where they do at 48 kHz.
SpaceDampingCoefficients spaceDampingCoefficients (float damp, double hostRate = 48000.0);

// Seconds from the end of the input until the slowest part of the tank (the band below the
// crossover, which the damping leaves alone) has fallen by `decibels`, for a decay mode: the input
// delay plus that many decibels at the loop's gain per pass, with an allowance for the modes that
// the allpasses hold longer. The same at every host rate.
double spaceTailSeconds (int spaceMode, double decibels);

// Stereo figure-eight tank of nested allpasses at half the host rate, between a polyphase halfband
// decimator and interpolator. All tank delays live in one power-of-two memory that moves under a
// write position, so every delay, allpass and tap is just a fixed offset.
// The block adapter pairs host samples across block boundaries, which delays the output by exactly
// one host sample whatever the block lengths.
//
// The tank is designed at a host rate of 48 kHz (24 kHz inside). Above 72 kHz the input is first
// halved in rate (once or more, with the same halfband filters) and the output doubled back, so
// that the tank runs as at 48 kHz (96, 192 kHz) or 44.1 kHz (88.2, 176.4 kHz), and costs no more
// than there. At the rates it then runs at other than 48 kHz, its delays, input delay and fixed
// filters are laid out for that rate. Either way reverb times, echo spacing and colour stay those of
// 48 kHz; at 48 kHz, 96 kHz and 192 kHz the tank is the design itself.
class SpaceReverb
{
public:
    // Lays the tank out for the host rate, sizes its memories for it (allocating when they grow) and
    // the block adapter for blocks of up to maximumBlockSize samples, and clears everything.
    void prepare (int maximumBlockSize, double hostRate = 48000.0);

    // Clears all memories and filter states; keeps the coefficients below.
    void reset();

    // Processes channels 0 and 1 in place; with one channel, channel 0 feeds both tank inputs and only
    // channel 0 is written. Never allocates; blocks longer than prepared are processed in pieces.
    void process (float* const* channels, int numChannels, int numSamples);

    // For a reverb that has gone quiet: the largest magnitude among everything the tank can still
    // read (the memory up to its deepest offset, the input rings, every filter state and the
    // adapters' carried and held samples); clearing all of that to zero, keeping the adapters'
    // pairing of samples; and stepping that pairing on as `numSamples` of silence would, without
    // running anything (the memory is all zero, so where it stands does not matter).
    float peakMagnitude() const noexcept;
    void clearSignal() noexcept;
    void skipSilence (int numSamples) noexcept;

    // Where the layout allows it (those of 44.1 and 48 kHz and their multiples, and some others),
    // the tank runs four steps at once, with exactly the operations of the steps one by one, so the
    // same output bit for bit. Tests compare the two loops: allowed (the default) or not, and
    // whether the prepared tank runs it.
    void setFourStepLoop (bool allowed) noexcept;
    bool runsFourStepLoop() const noexcept { return runsFourSteps; }

    // Loop gains and damping shelf, written by the owner before the first tank step after prepare/reset.
    float gHigh = 0.0f, gLow = 0.0f;
    float b0 = 1.0f, b1 = 0.0f, na1 = 0.0f;

    // Floats in the tank memory and in each input ring, as prepared (powers of two).
    int getMemorySize() const noexcept { return (int) memory.size(); }
    int getInputRingSize() const noexcept { return (int) inputRingLeft.size(); }

    // Offsets from the write position, in internal samples. `loopLength` is the one the decay
    // formula uses; `deepest` the largest offset the tank touches.
    struct Geometry
    {
        unsigned leftRead, leftWrite, rightRead, rightWrite;
        unsigned inputAllpasses[4][2];   // in, out
        unsigned nestedAllpasses[10][2]; // in, out
        unsigned holdingCells[2];        // one sample before the outs of allpasses 9 and 14
        unsigned leftTaps[4], rightTaps[4];
        unsigned ringDelay, loopLength, deepest;
    };

    // The rate the tank's decimator takes in at a host rate (the host rate halved while above
    // 72 kHz), and the number of halvings.
    static double tankInputRateFor (double hostRate) noexcept;
    static int halvingsFor (double hostRate) noexcept;

    // The layout at a host rate: the 48 kHz design with every delay scaled by the tank's input rate
    // / 48 kHz, the order of all offsets and the one-sample steps between neighbours kept.
    static Geometry geometryFor (double hostRate);

    // The fixed filters whose corners are set in hertz: the loop's crossover lowpass (internal
    // rate) and the output's lowpass and DC blocker (the tank's input rate).
    struct RateFilters
    {
        float crossoverC1, crossoverC2;
        float postLowB0, postLowB1, postLowA1, postDcA1;
    };
    static RateFilters rateFiltersFor (double hostRate);

    // Every offset in a Geometry that the tank reads or writes (all but loopLength, deepest and
    // ringDelay, which is in the input rings).
    using TouchedOffsets = std::array<unsigned, 42>;

    // The tank's loops run on the baseline (SSE2) or, where the processor has AVX2, on a build of
    // the same loops in that encoding (its three-operand forms save the register copies the tank's
    // many live values need; no fused multiply-adds, so the same bits). Both give the same output
    // bit for bit. The loop is chosen at prepare, no wider than `limit`; AVX-512 has nothing to add
    // to loops of four-float vectors, so the widest path here is AVX2.
    void setVectorPathLimit (VectorPath limit) noexcept { vectorPathLimit = limit; }
    VectorPath vectorPath() const noexcept { return path; }

    // What the tank's loop reads and writes between blocks, and what one run of it takes: the state
    // and coefficients, the memories and the block adapter's buffers (SpaceReverbKernel.h).
    struct TankState
    {
        unsigned writePosition, ringPosition;
        float crossoverLeft, crossoverRight, dampingLeft, dampingRight;
        float holdingCell9, holdingCell14;
        float previousOdd[2], pendingB[2];
        // Halfband allpass states per section, lanes: left A, left B, right A, right B.
        float decimator[4][4], interpolator[4][4];
        // Post-filter section states, lanes: left, right (lanes 2 and 3 are scratch).
        float post[3][4];
    };

    struct TankLoop
    {
        TankState& state;
        float gHigh, gLow, b0, b1, na1;
        const Geometry& geometry;
        const RateFilters& filters;
        unsigned memoryMask, ringMask;
        float* memory;
        float* ringLeft;
        float* ringRight;
        const float* inLeft;
        const float* inRight;
        float* outLeft;
        float* outRight;
        bool fourSteps;
        const TouchedOffsets& offsets;
    };

private:

    // One halving in front of the tank: a halfband decimator and interpolator for both channels,
    // with the same pairing of samples across blocks as the tank's own adapter (one sample late).
    struct Halving
    {
        float decimator[4][4], interpolator[4][4]; // lanes: left A, left B, right A, right B
        float previousOdd[2];
        float carried[2];
        bool hasCarried;
        float held[2];
        int pending;
    };
    static constexpr int maxHalvings = 4;

    void runTank (int numSteps) noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;
    void processHalved (int level, float* left, float* right, int numSamples) noexcept;

    std::vector<float> memory, inputRingLeft, inputRingRight;
    unsigned memoryMask = 0, ringMask = 0;
    int builtInLayout = 1; // which of the layouts built into the code, or 0 for the prepared one
    int halvings = 0;
    Halving halving[maxHalvings] {};
    std::vector<float> halvedLeft[maxHalvings], halvedRight[maxHalvings];
    Geometry geometry {};
    bool fourStepsAllowed = true, runsFourSteps = false;
    TouchedOffsets offsetsInOrder {}; // sorted
    RateFilters filters {};
    TankState state {};
    VectorPath vectorPathLimit = VectorPath::avx512;
    VectorPath path = VectorPath::baseline;

    std::vector<float> adapterInLeft, adapterInRight, adapterOutLeft, adapterOutRight;
    int capacity = 0; // longest block the adapter vectors take
    float carriedLeft = 0.0f, carriedRight = 0.0f;
    bool hasCarried = false;
    float heldLeft = 0.0f, heldRight = 0.0f;
    int pendingCount = 1;
};

/** The tank's loop (all three parts, one run of `numSteps` steps) built for AVX2 without fused
    multiply-adds: the baseline loop's operations in the wider instruction encoding. `layout` is the
    reverb's built-in layout number. */
void runSpaceTankAvx2 (SpaceReverb::TankLoop& tank, int layout, int numSteps) noexcept;
