#pragma once

#include "dsp/ColourStage.h"
#include "dsp/DelayBuffer.h"
#include "dsp/EffectSettings.h"
#include "dsp/OutputSaturator.h"
#include "dsp/Realtime.h"
#include "dsp/SpaceReverb.h"
#include "dsp/SweepControls.h"
#include "dsp/TptFilter.h"
#include "dsp/VectorPath.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <limits>
#include <vector>

// The signal-processing engine: filter cascade with LFO in parallel with the waves resonator,
// then colour, space and output saturation. Knows nothing of the host or the editor: it takes a
// ProcessSpec, plain settings and audio buffers.
class EffectChain
{
public:
    static constexpr int maxChannels = 8;

    EffectChain();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();
    void process (juce::AudioBuffer<float>& buffer) BATHYRA_REALTIME;

    // LFO waveform in [-1, 1] for a shape index and a phase in [0, 1); shapes outside 0..3 are the
    // sample-and-hold random level.
    float lfoShapeValue (int shape, float phase) const noexcept;

    // Seeds the generator of the sample-and-hold random level (seeded from the clock otherwise),
    // so that an offline render can be repeated exactly.
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    // Delay of the processed signal against the input at a rate, in whole samples: the colour
    // stage's linear-phase filters (79 samples) plus the group delay that the open cascade (the
    // sound with the most top end, where a misaligned dry signal combs most) and the colour stage's
    // recursive sections add in the upper band. Measured on an impulse through those filters, so it
    // allocates; prepare keeps the figure for its rate. The dry signal mixed with the chain's output
    // must be delayed by this.
    static int measureLatencySamples (double sampleRate);
    int getLatencySamples() const noexcept { return latencySamples; }

    // Seconds after the input stops until the output has died away by 90 dB: the reverb's slowest
    // decay in the settings' mode, their pre-delay and the chain's latency. Any thread (the latency
    // is the last prepare's).
    double getTailSeconds (const EffectSettings& forSettings) const noexcept;

    // Idling. Once the input has stayed below `silenceThreshold` (-150 dBFS) and everything the
    // chain can still hear of its past (filter states, delay lines, the reverb, the colour stage's
    // histories) has decayed below it, the chain stops computing and outputs exact zeros until
    // input returns. A waves loop that sustains itself keeps running until its memory is exactly
    // zero. What a setting has frozen (the stereo spread's filter and delay while the spread is
    // off, the cascade stages beyond the slope) is kept as it is, and a change that releases it
    // wakes the chain. While idle, the phases, random level, ramps and fades move on sample by
    // sample as if the chain ran, so that it goes on as if it had never stopped.
    static constexpr float silenceThreshold = 3.1622777e-8f;
    bool isIdle() const noexcept { return idle; }

    // Steps an idle chain on by a silent stretch (up to any length) as `process` would, without
    // touching audio; returns false, doing nothing, where the chain is not idle or would wake. For
    // a caller that already knows its block is silent.
    bool skipIdle (int numSamples, int numChannels) noexcept;

    // Whether the chain may idle (by default it may); a chain that must not, wakes.
    void setIdleAllowed (bool allowed) noexcept;

    // Length of the ramps and crossfades that smooth setting changes.
    static constexpr double smoothingSeconds = 0.02;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    // Read-only views of the last block's stage signals, for inspection and measurement: the
    // filtered signal after the colour stage, the mix signal (waves + filtered), the reverb send
    // after pre-delay and reverb; and the swept cutoff of the last sample.
    const juce::AudioBuffer<float>& getFilteredSignal() const noexcept { return filteredBuffer; }
    const juce::AudioBuffer<float>& getMixSignal() const noexcept { return mixBuffer; }
    const juce::AudioBuffer<float>& getSpaceSignal() const noexcept { return spaceBuffer; }
    float getLastCutoff() const noexcept { return lastCutoff; }

    // The widest loop the sweep's control values may use (by default the widest this machine
    // runs); every path gives the same values. Takes effect at the next prepare, like the colour
    // stage's, the saturator's and the reverb's limits, which this sets too.
    void setVectorPathLimit (VectorPath limit) noexcept;
    VectorPath vectorPath() const noexcept { return path; }

    // The settings for the blocks that follow, set on the thread that runs the chain (before a
    // process or skipIdle call, never during one). A change of wet, baseCutoff, tone, wavesSpread or
    // preDelay is smoothed over `smoothingSeconds` (the first block after prepare or reset takes the
    // settings as they are); the other settings act at once. Until set: the parameters' defaults.
    void setSettings (const EffectSettings& newSettings) noexcept { settings = newSettings; }
    const EffectSettings& getSettings() const noexcept { return settings; }

private:
    // The framework's TPT state-variable filter and interpolating delay line, reimplemented with the
    // same arithmetic so that they inline and the cascade's stages can share one tangent per sample.
    using SVF = TptFilter<maxChannels>;
    using Delay = DelayBuffer;

    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channels);
    void runCascadeAndWaves (float* const* io, int startSample, int numSamples, int channels);
    // The stereo spread of the waves signal: off, at a fixed amount, or with the amount (and with
    // it the delay) moving per sample.
    enum SpreadMode
    {
        spreadOff,
        spreadFixed,
        spreadMoving
    };
    struct Spread
    {
        float amount = 0.0f, direct = 1.0f;
    };
    template <int stages, bool feedback, bool spread>
    void runCascadePair (float* const* io, int startSample, int numSamples, int first, int second,
                         float butterworthDamping, float resonantDamping, float feedbackGain);
    void runSpread (SpreadMode mode, Spread spread, int numSamples);
    Spread prepareSpread() noexcept;
    SpreadMode prepareSpreadRamp (int numSamples, int channels) noexcept;
    void runPreDelay (int numSamples, int channels);
    int updatePreDelayFade() noexcept;
    template <bool record>
    void advancePhases (int numSamples, int shape, float* lfo, float* wavesPhases) noexcept;
    int activeStageCount() const noexcept;
    bool spreadEngaged (int channels) const noexcept;
    bool wavesLoopSustains() noexcept;
    bool releasesHeldMemory (int channels) const noexcept;
    bool memoriesSilent (int channels) noexcept;
    void enterIdle (int channels) noexcept;
    void advanceIdle (int numSamples, int channels) noexcept;
    // The tone filter and the return level onto the dry mix; where it can (one or two channels, the
    // tone not gliding, `finite` still true), through the saturator as well, in one pass: then
    // returns true and sets `finite` to whether the return was finite.
    bool runToneAndReturn (float* const* io, int startSample, int numSamples, int channels, bool& finite);
    float toneCutoff() noexcept;
    void updateSpaceCoefficients();
    void runSaturator (float* const* io, int startSample, int numSamples, int channels);

    EffectSettings settings;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int maximumBlockSize = 0;
    int latencySamples = ColourStage::latencySamples;

    std::array<SVF, 4> cascade;
    std::array<float, 4> cascadeResonance {};
    SVF wavesFilter;
    SVF toneFilter;
    Delay preDelayLine;
    SpaceReverb space;
    std::array<float, maxChannels> wavesFeedbackState {};
    SVF spreadHighpass;
    Delay spreadDelayLine;
    int lastSpaceMode = -1;
    float lastDamp = -1.0f;
    // The tone setting and its cutoff as last worked out, and the cutoff the tone filter is tuned
    // to (NaN: a gliding tuning, or none yet).
    float toneSetting = std::numeric_limits<float>::quiet_NaN(), toneSettingCutoff = 1000.0f,
          toneTunedCutoff = std::numeric_limits<float>::quiet_NaN();
    // The cutoff the waves resonator is tuned to (NaN: none yet).
    float wavesTunedCutoff = std::numeric_limits<float>::quiet_NaN();
    ColourStage colour;
    OutputSaturator saturator;

    // Per-sample control values shared by every channel: the LFO phase or level, the waves sine's
    // phase, the gliding base cutoff, then the tangent, the two stage gains and the waves amplitude.
    // `silentLane` stands in for the missing second channel of a pair (zeros in, results dropped).
    std::vector<float> controlLfo, controlWavesPhase, controlGliding;
    std::vector<float> controlTangent, controlButterworth, controlResonant, controlAmplitude;
    std::vector<float> silentLaneInput, silentLaneOutput, spreadScratch;
    VectorPath vectorPathLimit = VectorPath::avx512;
    VectorPath path = VectorPath::baseline;

    std::vector<float> monoScratch;
    juce::AudioBuffer<float> filteredBuffer, mixBuffer, spaceBuffer;

    float lfoPhase = 0.0f;
    float wavesPhase = 0.0f;
    float randomValue = 0.0f;
    juce::Random random;
    float lastCutoff = 0.0f;

    // Smoothing of setting changes. Gains and the spread amount ramp linearly, cutoffs glide by
    // equal ratios; the pre-delay crossfades from the old delay to the new one. `snapSettings` makes
    // the next block take the settings as they are.
    using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using GlideRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;
    LinearRamp wetRamp, spreadRamp;
    GlideRamp baseCutoffRamp, toneCutoffRamp;
    std::vector<float> controlLevel, controlSpreadAmount, controlSpreadDelay;
    int preDelayFrom = 0, preDelayTo = 0, preDelayFadeRemaining = 0, preDelayFadeLength = 1;
    bool snapSettings = true;

    // Idling: the quiet stretch so far, how long it must last before the memories are checked,
    // the frozen memories' levels when the chain went idle, and whether the waves loop (for the
    // tuning and feedback in `sustainKey`) grows by itself.
    bool idle = false, idleAllowed = true;
    int quietSamples = 0, idleCheckSamples = 1;
    float heldSpreadPeak = 0.0f;
    std::array<float, 4> heldStagePeak {};
    std::array<float, 4> sustainKey { -1.0f, -1.0f, -1.0f, -1.0f };
    bool sustains = false;
};
