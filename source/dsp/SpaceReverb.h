#pragma once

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
// or 16 s above the tank's crossover and 1.5 times that below it.
SpaceDecayGains spaceDecayGains (int spaceMode);

// First-order high shelf inside the tank loop for `damp` in percent (clamped to 0..100; NaN counts as
// 0, a flat filter): unity at DC, falling towards the top of the internal band.
SpaceDampingCoefficients spaceDampingCoefficients (float damp);

// Stereo figure-eight tank of nested allpasses at half the host rate, between a polyphase halfband
// decimator and interpolator. All tank delays live in one power-of-two memory that moves under a
// write position, so every delay, allpass and tap is just a fixed offset.
// The block adapter pairs host samples across block boundaries, which delays the output by exactly
// one host sample whatever the block lengths.
class SpaceReverb
{
public:
    // Allocates on first use; sizes the block adapter for blocks of up to maximumBlockSize samples.
    void prepare (int maximumBlockSize);

    // Clears all memories and filter states; keeps the coefficients below.
    void reset();

    // Processes channels 0 and 1 in place; with one channel, channel 0 feeds both tank inputs and only
    // channel 0 is written. Never allocates; blocks longer than prepared are processed in pieces.
    void process (float* const* channels, int numChannels, int numSamples);

    // Loop gains and damping shelf, written by the owner before the first tank step after prepare/reset.
    float gHigh = 0.0f, gLow = 0.0f;
    float b0 = 1.0f, b1 = 0.0f, na1 = 0.0f;

private:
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

    void runTank (int numSteps) noexcept;
    void processChunk (float* left, float* right, int numSamples) noexcept;

    std::vector<float> memory, inputRingLeft, inputRingRight;
    TankState state {};

    std::vector<float> adapterInLeft, adapterInRight, adapterOutLeft, adapterOutRight;
    int capacity = 0; // longest block the adapter vectors take
    float carriedLeft = 0.0f, carriedRight = 0.0f;
    bool hasCarried = false;
    float heldLeft = 0.0f, heldRight = 0.0f;
    int pendingCount = 1;
};
