#pragma once

#include "dsp/EffectChain.h"
#include "dsp/FixedDelay.h"
#include "dsp/Realtime.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>
#include <vector>

/*  The processing around the effect chain in every block: the input gain on the chain's send, the
    dry signal delayed by the chain's latency, the mix of the two, the output gain, the equal-power
    crossfade of the on/off switch onto the delayed input, silence in place of non-finite output,
    and the output's peak level; silent input into an idle chain passes straight through. The gains
    and the mix ramp over the chain's smoothing time, the switch fades over 12 ms; the first stretch
    after prepare takes the controls as they are.

    It knows nothing of the host: it takes the controls in their own units and stretches of audio no
    longer than prepared, and is told how many of the buffer's channels are inputs and outputs.
    Processing never allocates; everything is sized in prepare.
*/
class BlockFrame
{
public:
    // What the frame takes from the parameters, in their own units.
    struct Controls
    {
        bool on = true; // the switch, and the host not bypassing the plug-in
        float inputDecibels = 0.0f;
        float outputDecibels = 0.0f;
        float mixPercent = 100.0f;
    };

    static constexpr double switchFadeSeconds = 0.012;

    explicit BlockFrame (EffectChain& chainToRun) : chain (chainToRun) {}

    // Prepares the chain and the frame for stretches of up to `maximumBlockSize` samples of up to
    // `channels` channels (at least 2, at most EffectChain::maxChannels), the switch resting where
    // `on` puts it.
    void prepare (double sampleRate, int maximumBlockSize, int channels, bool on);

    // Clears the chain's and the dry path's memories.
    void reset();

    // One stretch of at most the prepared size and channels, in place. Input channels from
    // `numInputChannels` on are silent outputs; only the first `numOutputChannels` are written.
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels,
                  const Controls& controls) noexcept BATHYRA_REALTIME;

    // Takes the peak of the first `numChannels` channels of a host block into the output level,
    // which falls by 15 % a block when the output is quieter.
    void measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept BATHYRA_REALTIME;

    // The output peak level in [0, 1]. Any thread.
    float getOutputPeakLevel() const noexcept { return outputPeakLevel.load(); }

    // 0 before the first prepare.
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    EffectChain& chain;
    int maximumBlockSize = 0;
    int numChannels = 2;
    Ramp onOffRamp;
    std::atomic<float> outputPeakLevel { 0.0f };

    // Work copies of the stretch (the input delayed by the chain's latency, and the chain's send).
    juce::AudioBuffer<float> dryBuffer, wetBuffer;
    FixedDelay dryDelay;
    // Samples of exactly silent input in a row (up to the dry delay's length): once it covers the
    // delay, the dry path holds only silence.
    int silentInputRun = 0;

    Ramp inputGainRamp, outputGainRamp, mixRamp;
    std::vector<float> inputGains, outputGains, mixes, switchSines, switchCosines;

    // A gain in decibels as a factor, worked out again only when the decibels change.
    struct DecibelGain
    {
        float decibels = std::numeric_limits<float>::quiet_NaN(), gain = 1.0f;
        float of (float newDecibels) noexcept;
    };
    DecibelGain inputDecibelGain, outputDecibelGain;
    // The switch's weights at its resting position, worked out again only when it moves.
    float switchPosition = std::numeric_limits<float>::quiet_NaN(), switchSine = 0.0f, switchCosine = 1.0f;
    bool snapRamps = true;
};
