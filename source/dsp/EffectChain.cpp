#include "dsp/EffectChain.h"
#include "dsp/FourLanes.h"
#include "dsp/PhaseSteps.h"
#include "dsp/SampleChecks.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>

namespace
{
constexpr float butterworthQ = 0.70710677f;
constexpr float twoPi = 6.2831855f;

constexpr float wavesCentreFrequency (int mode) noexcept
{
    switch (mode)
    {
        case 0:  return 50.0f;
        case 1:  return 150.0f;
        case 2:  return 350.0f;
        default: return 600.0f;
    }
}

// Below 20 Hz becomes 20 Hz, otherwise at most the ceiling (a NaN ends at the ceiling).
inline float clampCutoff (float cutoff, float ceiling) noexcept
{
    return cutoff < 20.0f ? 20.0f : std::min (ceiling, cutoff);
}

float peakOf (const float* samples, int n) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
    return std::max (-range.getStart(), range.getEnd());
}

// Steps a ramp on by n samples exactly as n calls of getNextValue would.
template <typename Ramp>
void advance (Ramp& ramp, int n) noexcept
{
    for (int i = 0; i < n && ramp.isSmoothing(); ++i)
        ramp.getNextValue();
}

// Sub-blocks over which a gliding tone filter keeps its tuning.
constexpr int toneGlideStep = 16;

// Points a ramp at the setting's new value; takes it at once when asked to, or when the ramp
// could not get there (a NaN or infinity on either end, or a glide to or from zero).
template <typename Ramp>
void follow (Ramp& ramp, float target, bool snap) noexcept
{
    constexpr bool byRatio = std::is_same_v<Ramp, juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>>;
    const auto usable = [] (float v) { return std::isfinite (v) && (! byRatio || v > 0.0f); };
    if (snap || ! usable (target) || ! usable (ramp.getCurrentValue()))
        ramp.setCurrentAndTargetValue (target);
    else
        ramp.setTargetValue (target);
}
} // namespace

EffectChain::EffectChain() = default;

float EffectChain::lfoShapeValue (int shape, float phase) const noexcept
{
    switch (shape)
    {
        case 0:  return std::sin (phase * twoPi);
        case 1:  return std::abs (phase - 0.5f) * 4.0f - 1.0f;
        case 2:  return phase * 2.0f - 1.0f;
        case 3:  return phase < 0.5f ? 1.0f : -1.0f;
        default: return randomValue;
    }
}

void EffectChain::setVectorPathLimit (VectorPath limit) noexcept
{
    vectorPathLimit = limit;
    colour.setVectorPathLimit (limit);
    saturator.setVectorPathLimit (limit);
    space.setVectorPathLimit (limit);
}

int EffectChain::measureLatencySamples (double rate)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return ColourStage::latencySamples;

    // The open cascade at the default slope and resonance (two stages, the second one resonant),
    // then the colour stage, on a small impulse.
    constexpr int length = 4096;
    std::vector<float> response ((size_t) length, 0.0f);
    response[0] = 1.0e-3f;
    const float open = clampCutoff (14000.0f, (float) (0.49 * rate));
    for (const float q : { butterworthQ, 0.5f + 0.04f * 30.0f })
    {
        TptFilter<1> stage;
        stage.setTuning (open, q, rate);
        for (auto& x : response)
            x = stage.process<TptFilter<1>::Output::lowpass> (0, x);
    }
    ColourStage colourStage;
    colourStage.prepare (rate, length);
    float* channels[] = { response.data() };
    colourStage.process (channels, 1, length);

    // Group delay, -d(phase)/d(omega), at 10 kHz (or 40 % of the rate below 25 kHz).
    const auto spectrumAt = [&response, rate] (double hz)
    {
        std::complex<double> sum;
        for (int n = 0; n < length; ++n)
            sum += (double) response[(size_t) n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * n / rate);
        return sum;
    };
    const double reference = std::min (10000.0, 0.4 * rate), delta = 5.0;
    const double phaseStep = std::arg (spectrumAt (reference + delta) / spectrumAt (reference - delta));
    const double delay = -phaseStep / (2.0 * juce::MathConstants<double>::pi * 2.0 * delta / rate);
    return std::isfinite (delay) ? juce::jlimit (0, 4 * ColourStage::latencySamples, (int) std::lround (delay))
                                 : ColourStage::latencySamples;
}

void EffectChain::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    latencySamples = measureLatencySamples (sampleRate);
    numChannels = juce::jlimit (1, maxChannels, (int) spec.numChannels);
    maximumBlockSize = std::max (1, (int) spec.maximumBlockSize);

    cascadeResonance.fill (butterworthQ);
    wavesFilter.setTuning (1000.0f, 2.0f, sampleRate);
    toneFilter.setTuning (1000.0f, butterworthQ, sampleRate);
    toneTunedCutoff = toneSetting = wavesTunedCutoff = std::numeric_limits<float>::quiet_NaN();
    spreadHighpass.setTuning (120.0f, butterworthQ, sampleRate);

    spreadDelayLine.prepare (numChannels, 4 + (int) (0.02 * sampleRate), maximumBlockSize);
    preDelayLine.prepare (numChannels, 4 + (int) (0.25 * sampleRate), maximumBlockSize);
    path = chooseVectorPath (vectorPathLimit);

    space.prepare (maximumBlockSize, sampleRate);
    lastSpaceMode = -1;
    lastDamp = -1.0f;
    saturator.prepare (sampleRate);
    monoScratch.assign ((size_t) maximumBlockSize, 0.0f);
    for (auto* control : { &controlLfo, &controlWavesPhase, &controlGliding, &controlTangent, &controlButterworth,
                           &controlResonant, &controlAmplitude, &silentLaneInput, &silentLaneOutput, &spreadScratch })
        control->assign ((size_t) maximumBlockSize, 0.0f);
    colour.prepare (sampleRate, maximumBlockSize);

    for (auto* ramp : { &wetRamp, &spreadRamp })
        ramp->reset (sampleRate, smoothingSeconds);
    for (auto* ramp : { &baseCutoffRamp, &toneCutoffRamp })
    {
        ramp->setCurrentAndTargetValue (1000.0f);
        ramp->reset (sampleRate, smoothingSeconds);
    }
    for (auto* control : { &controlLevel, &controlSpreadAmount, &controlSpreadDelay })
        control->assign ((size_t) maximumBlockSize, 0.0f);
    preDelayFadeLength = std::max (1, (int) std::lround (smoothingSeconds * sampleRate));
    idleCheckSamples = std::max (1, (int) (0.1 * sampleRate));

    for (auto* work : { &filteredBuffer, &mixBuffer, &spaceBuffer })
        if (work->getNumChannels() != numChannels || work->getNumSamples() != maximumBlockSize)
            work->setSize (numChannels, maximumBlockSize);

    reset();
}

void EffectChain::reset()
{
    for (auto& stage : cascade)
        stage.reset();
    wavesFilter.reset();
    toneFilter.reset();
    spreadHighpass.reset();

    preDelayLine.reset();
    spreadDelayLine.reset();
    space.reset();
    colour.reset();

    lastSpaceMode = -1;
    lastDamp = -1.0f;
    wavesFeedbackState.fill (0.0f);

    filteredBuffer.clear();
    mixBuffer.clear();
    spaceBuffer.clear();

    lfoPhase = 0.0f;
    wavesPhase = 0.0f;
    randomValue = 0.0f;

    snapSettings = true;
    preDelayFadeRemaining = 0;
    idle = false;
    quietSamples = 0;
    heldSpreadPeak = 0.0f;
    heldStagePeak.fill (0.0f);
}

double EffectChain::getTailSeconds (const EffectSettings& forSettings) const noexcept
{
    const double preDelaySeconds = juce::jlimit (0.0, 0.25, (double) forSettings.preDelay * 0.001); // NaN gives 0
    return spaceTailSeconds (forSettings.spaceMode, 90.0) + (std::isnan (preDelaySeconds) ? 0.0 : preDelaySeconds)
           + latencySamples / sampleRate;
}

void EffectChain::process (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int m = std::min (buffer.getNumChannels(), numChannels);

    if (n == 0 || m == 0 || maximumBlockSize == 0)
        return;

    // The processor re-prepares before a longer block arrives; splitting keeps a caller that does
    // not from writing past the work buffers.
    for (int start = 0; start < n; start += maximumBlockSize)
        processChunk (buffer, start, std::min (maximumBlockSize, n - start), m);
}

void EffectChain::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int n, int m)
{
    auto* const* io = buffer.getArrayOfWritePointers();

    float inputPeak = 0.0f;
    for (int j = 0; j < m; ++j)
        inputPeak = std::max (inputPeak, peakOf (io[j] + startSample, n));
    const bool silentInput = inputPeak <= silenceThreshold;
    if (idle)
    {
        if (silentInput && ! releasesHeldMemory (m))
        {
            advanceIdle (n, m);
            for (int j = 0; j < m; ++j)
                juce::FloatVectorOperations::clear (io[j] + startSample, n);
            return;
        }
        // Everything below the threshold was cleared: the chain starts from silence, and what it
        // kept frozen is live again.
        idle = false;
        quietSamples = 0;
        heldSpreadPeak = 0.0f;
        heldStagePeak.fill (0.0f);
    }

    runCascadeAndWaves (io, startSample, n, m);

    // A NaN or infinity (from the input, or from an unstable moment) would stay in the filter and
    // reverb memories for ever, so the cascade and waves outputs and the finished return are checked.
    bool finite = true;
    for (int j = 0; j < m; ++j)
        finite = finite && allFinite (filteredBuffer.getReadPointer (j), n) && allFinite (mixBuffer.getReadPointer (j), n);

    colour.process (filteredBuffer.getArrayOfWritePointers(), m, n);

    // The mix signal (waves + filtered), and the reverb's send as a copy of it, in one pass.
    for (int j = 0; j < m; ++j)
    {
        float* const mix = mixBuffer.getWritePointer (j);
        float* const send = spaceBuffer.getWritePointer (j);
        const float* const filtered = filteredBuffer.getReadPointer (j);
        for (int i = 0; i < n; ++i)
            send[i] = mix[i] = mix[i] + filtered[i];
    }

    runPreDelay (n, m);
    updateSpaceCoefficients();
    space.process (spaceBuffer.getArrayOfWritePointers(), m, n);
    // On mono and stereo material with everything finite so far, the saturator computes the return itself
    // (and reports whether it was finite).
    const bool saturated = runToneAndReturn (io, startSample, n, m, finite);

    // On a non-finite value the signal memories are cleared and the chunk is silenced, so the next
    // block is clean again.
    for (int j = 0; j < m && ! saturated; ++j)
        finite = finite && allFinite (io[j] + startSample, n);
    if (! finite)
    {
        reset();
        saturator.prepare (sampleRate);
        for (int j = 0; j < m; ++j)
            juce::FloatVectorOperations::clear (io[j] + startSample, n);
    }

    if (! saturated || ! finite)
        runSaturator (io, startSample, n, m);
    snapSettings = false;

    // A quiet stretch long enough, then a look at the memories themselves.
    float outputPeak = 0.0f;
    for (int j = 0; j < m; ++j)
        outputPeak = std::max (outputPeak, peakOf (io[j] + startSample, n));
    if (! idleAllowed || ! silentInput || ! (outputPeak <= silenceThreshold))
    {
        quietSamples = 0;
        return;
    }
    quietSamples = std::min (quietSamples + n, idleCheckSamples);
    if (quietSamples >= idleCheckSamples)
    {
        if (memoriesSilent (m))
            enterIdle (m);
        else
            quietSamples = 0;
    }
}

void EffectChain::setIdleAllowed (bool allowed) noexcept
{
    idleAllowed = allowed;
    if (! allowed)
        idle = false;
    quietSamples = 0;
}

bool EffectChain::skipIdle (int n, int m) noexcept
{
    m = std::min (m, numChannels);
    if (! idle || n < 1 || m < 1 || releasesHeldMemory (m))
        return false;
    for (int start = 0; start < n; start += maximumBlockSize)
        advanceIdle (std::min (maximumBlockSize, n - start), m);
    return true;
}

int EffectChain::activeStageCount() const noexcept
{
    const int slopeIndex = settings.slope;
    return slopeIndex <= 0 ? 1 : (slopeIndex == 1 ? 2 : 4);
}

// The spread runs (or fades out) on stereo material while it is on or its ramp has not reached 0.
bool EffectChain::spreadEngaged (int m) const noexcept
{
    return m >= 2 && (settings.wavesSpread > 0.01f || spreadRamp.getCurrentValue() != 0.0f || spreadRamp.isSmoothing());
}

// Whether the resonator's loop, linearised around silence (tanh x = x), grows: the spectral radius
// of its one-sample state map (two filter states and the fed-back output), from the norm of a high
// power of it. The power's norm overstates the radius slightly, so the answer errs towards growing.
bool EffectChain::wavesLoopSustains() noexcept
{
    const auto t = wavesFilter.tuning;
    const float gain = juce::jlimit (0.0f, 0.95f, settings.wavesFeedback * 0.01f * 0.95f);
    const std::array<float, 4> key { t.g, t.h, t.r2, gain };
    if (key == sustainKey)
        return sustains;
    sustainKey = key;

    using Matrix = std::array<std::array<double, 3>, 3>;
    Matrix a {};
    for (int c = 0; c < 3; ++c)
    {
        double s1 = c == 0 ? 1.0 : 0.0, s2 = c == 1 ? 1.0 : 0.0;
        const double z = c == 2 ? 1.0 : 0.0;
        const double g = t.g, h = t.h, gr = (double) t.g + t.r2;
        const double hp = h * (gain * z - s1 * gr - s2);
        const double bp = hp * g + s1;
        const double lp = bp * g + s2;
        a[0][(size_t) c] = hp * g + bp;
        a[1][(size_t) c] = bp * g + lp;
        a[2][(size_t) c] = bp;
    }
    // Squared 16 times (2^16 samples), renormalised each time; the log of the scale is kept.
    double logScale = 0.0;
    for (int k = 0; k < 16; ++k)
    {
        Matrix p {};
        double largest = 0.0;
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
            {
                for (size_t l = 0; l < 3; ++l)
                    p[i][j] += a[i][l] * a[l][j];
                largest = std::max (largest, std::abs (p[i][j]));
            }
        if (! (largest > 0.0) || ! std::isfinite (largest))
        {
            sustains = ! (largest == 0.0); // nilpotent: decays; not finite: grows
            return sustains;
        }
        for (auto& row : p)
            for (auto& v : row)
                v /= largest;
        a = p;
        logScale = 2.0 * logScale + std::log (largest);
    }
    sustains = logScale >= 0.0;
    return sustains;
}

// A setting that releases a memory the chain kept frozen while idle: the spread switched back on
// over a delay that still holds sound, or the slope raised over a stage that does.
bool EffectChain::releasesHeldMemory (int m) const noexcept
{
    if (heldSpreadPeak > silenceThreshold && spreadEngaged (m))
        return true;
    const int stages = activeStageCount();
    for (int k = 0; k < stages; ++k)
        if (heldStagePeak[(size_t) k] > silenceThreshold)
            return true;
    return false;
}

bool EffectChain::memoriesSilent (int m) noexcept
{
    float peak = 0.0f, wavesPeak = 0.0f;
    const auto take = [] (float& into, float v) { into = std::max (into, std::abs (v)); };
    const int stages = activeStageCount();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int k = 0; k < stages; ++k)
        {
            take (peak, cascade[(size_t) k].state1 (ch));
            take (peak, cascade[(size_t) k].state2 (ch));
        }
        take (wavesPeak, wavesFilter.state1 (ch));
        take (wavesPeak, wavesFilter.state2 (ch));
        take (wavesPeak, wavesFeedbackState[(size_t) ch]);
        take (peak, toneFilter.state1 (ch));
        take (peak, toneFilter.state2 (ch));
    }
    if (wavesPeak > 0.0f && wavesLoopSustains())
        return false;
    if (spreadEngaged (m))
    {
        take (peak, spreadHighpass.state1 (0));
        take (peak, spreadHighpass.state2 (0));
        take (peak, spreadDelayLine.peakMagnitude());
    }
    take (peak, preDelayLine.peakMagnitude());
    take (peak, space.peakMagnitude());
    take (peak, (float) colour.peakMagnitude());
    return std::max (peak, wavesPeak) <= silenceThreshold;
}

// Everything below the threshold is cleared (so that waking starts from exact silence); frozen
// memories that still hold sound are kept for the setting that releases them.
void EffectChain::enterIdle (int m) noexcept
{
    const int stages = activeStageCount();
    for (int k = 0; k < 4; ++k)
    {
        auto& stage = cascade[(size_t) k];
        float held = 0.0f;
        for (int ch = 0; k >= stages && ch < numChannels; ++ch)
            held = std::max ({ held, std::abs (stage.state1 (ch)), std::abs (stage.state2 (ch)) });
        heldStagePeak[(size_t) k] = held > silenceThreshold ? held : 0.0f;
        if (held <= silenceThreshold)
            stage.reset();
    }
    const float spreadHeld = spreadEngaged (m) ? 0.0f
                                               : std::max ({ std::abs (spreadHighpass.state1 (0)), std::abs (spreadHighpass.state2 (0)),
                                                             spreadDelayLine.peakMagnitude() });
    heldSpreadPeak = spreadHeld > silenceThreshold ? spreadHeld : 0.0f;
    if (spreadHeld <= silenceThreshold)
    {
        spreadHighpass.reset();
        spreadDelayLine.reset();
    }

    wavesFilter.reset();
    wavesFeedbackState.fill (0.0f);
    toneFilter.reset();
    preDelayLine.reset();
    space.clearSignal();
    colour.reset();
    saturator.clearStates();
    // The stage views show silence while idle.
    filteredBuffer.clear();
    mixBuffer.clear();
    spaceBuffer.clear();
    idle = true;
    quietSamples = 0;
}

// What an idle block moves on: the phases (with the random level's draws), every ramp, the
// pre-delay's crossfade, the reverb adapters' pairing and the saturator's alternating offset.
void EffectChain::advanceIdle (int n, int m) noexcept
{
    advancePhases<false> (n, settings.lfoShape, nullptr, nullptr);

    follow (baseCutoffRamp, settings.baseCutoff, snapSettings);
    advance (baseCutoffRamp, n);

    if (m < 2)
        spreadRamp.setCurrentAndTargetValue (0.0f);
    else
    {
        const float spread = settings.wavesSpread;
        follow (spreadRamp, spread > 0.01f ? juce::jlimit (0.0f, 0.5f, spread * 0.01f * 0.5f) : 0.0f, snapSettings);
        advance (spreadRamp, n);
    }

    updatePreDelayFade();
    preDelayFadeRemaining -= std::min (n, preDelayFadeRemaining);

    follow (toneCutoffRamp, toneCutoff(), snapSettings);
    for (int start = 0; start < n && toneCutoffRamp.isSmoothing(); start += toneGlideStep)
        toneCutoffRamp.skip (std::min (toneGlideStep, n - start));
    follow (wetRamp, settings.wet * 0.01f, snapSettings);
    advance (wetRamp, n);

    space.skipSilence (n);
    saturator.skip (n);
    snapSettings = false;
}

// Decay and damping follow their settings lazily; a NaN damp always counts as a change.
void EffectChain::updateSpaceCoefficients()
{
    const int mode = settings.spaceMode;
    if (mode != lastSpaceMode)
    {
        const auto gains = spaceDecayGains (mode, sampleRate);
        space.gHigh = gains.gHigh;
        space.gLow = gains.gLow;
        lastSpaceMode = mode;
    }

    const float dampPercent = settings.damp;
    if (dampPercent != lastDamp || std::isnan (dampPercent))
    {
        const auto shelf = spaceDampingCoefficients (dampPercent, sampleRate);
        space.b0 = shelf.b0;
        space.b1 = shelf.b1;
        space.na1 = shelf.na1;
        lastDamp = dampPercent;
    }
}

// On mono material a copy of channel 0 stands in for the right channel; its result is dropped.
void EffectChain::runSaturator (float* const* io, int startSample, int n, int m)
{
    if (m >= 2)
    {
        saturator.process (io[0] + startSample, io[1] + startSample, n);
        return;
    }
    juce::FloatVectorOperations::copy (monoScratch.data(), io[0] + startSample, n);
    saturator.process (io[0] + startSample, monoScratch.data(), n);
}

// The LFO's and the waves sine's phases, sample by sample (the LFO's random level is drawn at each
// wrap); with `record`, each sample's LFO phase (sine shape) or level and waves phase.
template <bool record>
void EffectChain::advancePhases (int n, int shape, float* lfo, float* wavesPhases) noexcept
{
    const auto lfoIncrement = (float) ((double) settings.lfoRate / sampleRate);
    const auto sineIncrement = (float) ((double) settings.wavesRate / sampleRate);
    const auto drawRandom = [this] { randomValue = random.nextFloat() * 2.0f - 1.0f; };
    if constexpr (! record)
    {
        // Idle: the same phases, many steps at a time.
        stepPhase (wavesPhase, sineIncrement, n, [] {});
        stepPhase (lfoPhase, lfoIncrement, n, drawRandom);
        return;
    }
    if (shape >= 0 && shape <= 3)
    {
        // The same phases, recorded many steps at a time; the shapes are functions of the phase alone.
        stepPhase (wavesPhase, sineIncrement, n, [] {}, wavesPhases);
        stepPhase (lfoPhase, lfoIncrement, n, drawRandom, lfo);
        for (int i = 0; shape != 0 && i < n; ++i)
            lfo[i] = lfoShapeValue (shape, lfo[i]);
        return;
    }

    // The random level, as it stands at each step, sample by sample. The phases in locals: stored to
    // the members on every step (the arrays might alias them), each step would wait for the last
    // one's store.
    float sinePhase = wavesPhase, phase = lfoPhase;
    for (int i = 0; i < n; ++i)
    {
        lfo[i] = randomValue;
        wavesPhases[i] = sinePhase;

        sinePhase += sineIncrement;
        if (sinePhase >= 1.0f)
            sinePhase -= 1.0f;

        float newPhase = phase + lfoIncrement;
        if (newPhase >= 1.0f)
            newPhase -= 1.0f;
        if (phase > newPhase)
            randomValue = random.nextFloat() * 2.0f - 1.0f;
        phase = newPhase;
    }
    wavesPhase = sinePhase;
    lfoPhase = phase;
}

void EffectChain::runCascadeAndWaves (float* const* io, int startSample, int n, int m)
{
    const int slopeIndex = settings.slope;
    const int activeStages = slopeIndex <= 0 ? 1 : (slopeIndex == 1 ? 2 : 4);
    const float resonantQ = settings.resonance * 0.01f * 4.0f + 0.5f;
    const float excursion = settings.lfoDepth * 0.01f * 2.0f;
    const auto ceiling = (float) (0.49 * sampleRate);
    const int shape = settings.lfoShape;
    const float base = settings.baseCutoff;

    for (int k = 0; k < 4; ++k)
        cascadeResonance[(size_t) k] = activeStages == k + 1 ? resonantQ : butterworthQ;
    const float butterworthDamping = SVF::damping (butterworthQ);
    const float resonantDamping = SVF::damping (cascadeResonance[(size_t) activeStages - 1]);

    const float wavesCutoff = clampCutoff (wavesCentreFrequency (settings.wavesMode), ceiling);
    if (! (wavesCutoff == wavesTunedCutoff))
    {
        wavesFilter.setTuning (wavesCutoff, 2.0f, sampleRate);
        wavesTunedCutoff = wavesCutoff;
    }
    const float feedbackGain = juce::jlimit (0.0f, 0.95f, settings.wavesFeedback * 0.01f * 0.95f);

    // The sweep and the amplitude sine are the same for every channel. The phases advance sample by
    // sample (the LFO's random level is drawn at each wrap); the functions of them run as vector
    // loops over the block; then the filters run with two channels side by side.
    float* const lfo = controlLfo.data();
    float* const wavesPhases = controlWavesPhase.data();
    const bool sine = shape == 0;
    advancePhases<true> (n, shape, lfo, wavesPhases);

    SweepControls controls;
    follow (baseCutoffRamp, base, snapSettings);
    if (baseCutoffRamp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            controlGliding[(size_t) i] = baseCutoffRamp.getNextValue();
        controls.gliding = controlGliding.data();
    }
    controls.lfo = lfo;
    controls.lfoIsSinePhase = sine;
    controls.wavesPhase = wavesPhases;
    controls.baseCutoff = base;
    controls.excursion = excursion;
    controls.ceiling = ceiling;
    controls.sampleRate = sampleRate;
    controls.butterworthDamping = butterworthDamping;
    controls.resonantDamping = resonantDamping;
    controls.amplitudeDepth = settings.wavesDepth * 0.01f;
    controls.tangent = controlTangent.data();
    controls.butterworthGain = controlButterworth.data();
    controls.resonantGain = controlResonant.data();
    controls.amplitude = controlAmplitude.data();
    runSweepControls (path, controls, n);
    lastCutoff = controls.lastCutoff;

    // The spread's highpass runs in the loop of channels 0 and 1, beside the cascade and the
    // resonator: alone, its recursion would be one long chain of its own over the block.
    const SpreadMode spreadMode = prepareSpreadRamp (n, m);
    const Spread spread = spreadMode == spreadFixed ? prepareSpread() : Spread {};

    using PairRun = void (EffectChain::*) (float* const*, int, int, int, int, float, float, float);
    static constexpr PairRun runs[2][3][2] = {
        { { &EffectChain::runCascadePair<1, false, false>, &EffectChain::runCascadePair<1, true, false> },
          { &EffectChain::runCascadePair<2, false, false>, &EffectChain::runCascadePair<2, true, false> },
          { &EffectChain::runCascadePair<4, false, false>, &EffectChain::runCascadePair<4, true, false> } },
        { { &EffectChain::runCascadePair<1, false, true>, &EffectChain::runCascadePair<1, true, true> },
          { &EffectChain::runCascadePair<2, false, true>, &EffectChain::runCascadePair<2, true, true> },
          { &EffectChain::runCascadePair<4, false, true>, &EffectChain::runCascadePair<4, true, true> } },
    };
    const int stageRun = activeStages == 1 ? 0 : (activeStages == 2 ? 1 : 2), feedbackRun = feedbackGain > 0.0f ? 1 : 0;
    for (int first = 0; first < m; first += 2)
    {
        const bool withSpread = first == 0 && spreadMode != spreadOff; // the spread takes channels 0 and 1
        (this->*runs[withSpread ? 1 : 0][stageRun][feedbackRun]) (io, startSample, n, first, first + 1 < m ? first + 1 : -1,
                                                                  butterworthDamping, resonantDamping, feedbackGain);
    }

    runSpread (spreadMode, spread, n);
}

// Channels `first` and `second` (-1: none) through the cascade's active stages and the waves
// resonator. Stage 0 and the resonator both take the dry input, so they share one step: stage 0 of
// both channels in lanes 0 and 1, the resonator in lanes 2 and 3; the further stages follow in
// lanes 0 and 1. Every lane takes exactly the operations of the scalar filter. With `spread`, the
// pair is channels 0 and 1 and the spread's highpass of their waves mid runs alongside, into
// `spreadScratch`.
template <int stages, bool feedback, bool spread>
void EffectChain::runCascadePair (float* const* io, int startSample, int n, int first, int second,
                                  float butterworthDamping, float resonantDamping, float feedbackGain)
{
    const bool pair = second >= 0;
    const float* const x0 = io[first] + startSample;
    const float* const x1 = pair ? io[second] + startSample : silentLaneInput.data();
    float* const filtered0 = filteredBuffer.getWritePointer (first);
    float* const filtered1 = pair ? filteredBuffer.getWritePointer (second) : silentLaneOutput.data();
    float* const waves0 = mixBuffer.getWritePointer (first);
    float* const waves1 = pair ? mixBuffer.getWritePointer (second) : silentLaneOutput.data();

    float unused[8] {};
    const auto state = [&] (float& (SVF::*member) (int), SVF& filter, int ch) -> float& {
        return ch >= 0 ? (filter.*member) (ch) : unused[0];
    };
    const auto lanes = [&] (SVF& low, SVF& high, float& (SVF::*member) (int))
    {
        return FourLanes::of (state (member, low, first), state (member, low, second), state (member, high, first),
                              state (member, high, second));
    };
    FourLanes a1 = lanes (cascade[0], wavesFilter, &SVF::state1), a2 = lanes (cascade[0], wavesFilter, &SVF::state2);
    FourLanes z1[4], z2[4];
    for (int k = 1; k < stages; ++k)
    {
        z1[k] = FourLanes::pair (cascade[(size_t) k].state1 (first), pair ? cascade[(size_t) k].state1 (second) : 0.0f);
        z2[k] = FourLanes::pair (cascade[(size_t) k].state2 (first), pair ? cascade[(size_t) k].state2 (second) : 0.0f);
    }
    FourLanes resonator = FourLanes::pair (wavesFeedbackState[(size_t) first], pair ? wavesFeedbackState[(size_t) second] : 0.0f);

    const auto wavesTuning = wavesFilter.tuning;
    const FourLanes wavesG = FourLanes::all (wavesTuning.g), wavesH = FourLanes::all (wavesTuning.h),
                    wavesGr = FourLanes::all (wavesTuning.g + wavesTuning.r2);
    const float firstDamping = stages == 1 ? resonantDamping : butterworthDamping;
    const float* const firstGain = stages == 1 ? controlResonant.data() : controlButterworth.data();
    const float* const tangent = controlTangent.data();

    const auto spreadTuning = spreadHighpass.tuning;
    const float spreadG = spreadTuning.g, spreadH = spreadTuning.h, spreadGr = spreadTuning.g + spreadTuning.r2;
    float spreadZ1 = spreadHighpass.state1 (0), spreadZ2 = spreadHighpass.state2 (0);
    float* const spreadMid = spreadScratch.data();

    // The stages run skewed by a sample each: step t takes sample t through the first stage (and
    // the resonator), sample t - k through stage k from what stage k - 1 gave at step t - 1, and
    // sample t - 1 through the spread's highpass. Within a step no stage then waits on another:
    // every recursion starts from the step before, and the processor overlaps them, where in
    // sample order each sample went through its stages one after the other. Every sample takes
    // exactly the operations it took in sample order.
    FourLanes carried[4] {}; // carried[k]: stage k's output at the step before (lanes 0 and 1)
    FourLanes carriedWaves = FourLanes::all (0.0f);
    const auto runStep = [&] (int t, auto edge)
    {
        constexpr bool guarded = decltype (edge)::value;
        for (int k = stages - 1; k >= 1; --k)
        {
            const int i = t - k;
            if (guarded && (i < 0 || i >= n))
                continue;
            const float gs = tangent[i];
            const bool last = k == stages - 1;
            const FourLanes h = FourLanes::all (last ? controlResonant[(size_t) i] : controlButterworth[(size_t) i]);
            const FourLanes gr = FourLanes::all (gs + (last ? resonantDamping : butterworthDamping));
            carried[k] = SVF::step<SVF::Output::lowpass> (carried[k - 1], z1[k], z2[k], FourLanes::all (gs), h, gr);
            if (last)
            {
                filtered0[i] = carried[k].lane0();
                filtered1[i] = carried[k].lane1();
            }
        }
        if constexpr (spread)
            if (! guarded || (t >= 1 && t <= n))
            {
                const float mid = (carriedWaves.lane0() + carriedWaves.lane1()) * 0.5f;
                spreadMid[t - 1] = SVF::step<SVF::Output::highpass> (mid, spreadZ1, spreadZ2, spreadG, spreadH, spreadGr);
            }
        if (guarded && t >= n)
            return;

        const int i = t;
        const float gs = tangent[i];
        const FourLanes g = FourLanes::all (gs);
        const FourLanes x = FourLanes::pair (x0[i], x1[i]);

        // With no feedback the resonator input is the dry sample itself.
        FourLanes v = x;
        if constexpr (feedback)
            v = FourLanes::pair (std::tanh (resonator.lane0()), std::tanh (resonator.lane1())) * FourLanes::all (feedbackGain) + x;

        const FourLanes in = FourLanes::joinLow (x, v);
        const FourLanes gA = FourLanes::joinLow (g, wavesG);
        const FourLanes hA = FourLanes::joinLow (FourLanes::all (firstGain[i]), wavesH);
        const FourLanes grA = FourLanes::joinLow (FourLanes::all (gs + firstDamping), wavesGr);
        const FourLanes yHP = hA * (in - a1 * grA - a2);
        const FourLanes yBP = yHP * gA + a1;
        a1 = yHP * gA + yBP;
        const FourLanes yLP = yBP * gA + a2;
        a2 = yBP * gA + yLP;

        resonator = yBP.upperPair();
        carried[0] = FourLanes::joinLow (yLP, FourLanes::all (0.0f));
        if constexpr (stages == 1)
        {
            filtered0[i] = yLP.lane0();
            filtered1[i] = yLP.lane1();
        }

        const FourLanes waves = resonator * FourLanes::all (controlAmplitude[(size_t) i]);
        waves0[i] = waves.lane0();
        waves1[i] = waves.lane1();
        carriedWaves = waves;
    };
    // Steps 0 .. n + skew - 1; in the first and last `skew` of them, the stages without a sample of
    // the block to take are left out.
    constexpr int skew = spread ? std::max (1, stages - 1) : stages - 1;
    const int lead = std::min (n, skew);
    for (int t = 0; t < lead; ++t)
        runStep (t, std::true_type {});
    for (int t = lead; t < n; ++t)
        runStep (t, std::false_type {});
    for (int t = std::max (lead, n); t < n + skew; ++t)
        runStep (t, std::true_type {});
    if constexpr (spread)
    {
        spreadHighpass.state1 (0) = spreadZ1;
        spreadHighpass.state2 (0) = spreadZ2;
    }

    state (&SVF::state1, cascade[0], first) = a1.lane0();
    state (&SVF::state1, cascade[0], second) = a1.lane1();
    state (&SVF::state1, wavesFilter, first) = a1.lane2();
    state (&SVF::state1, wavesFilter, second) = a1.lane3();
    state (&SVF::state2, cascade[0], first) = a2.lane0();
    state (&SVF::state2, cascade[0], second) = a2.lane1();
    state (&SVF::state2, wavesFilter, first) = a2.lane2();
    state (&SVF::state2, wavesFilter, second) = a2.lane3();
    for (int k = 1; k < stages; ++k)
    {
        state (&SVF::state1, cascade[(size_t) k], first) = z1[k].lane0();
        state (&SVF::state1, cascade[(size_t) k], second) = z1[k].lane1();
        state (&SVF::state2, cascade[(size_t) k], first) = z2[k].lane0();
        state (&SVF::state2, cascade[(size_t) k], second) = z2[k].lane1();
    }
    wavesFeedbackState[(size_t) first] = resonator.lane0();
    if (pair)
        wavesFeedbackState[(size_t) second] = resonator.lane1();
}

// The high-passed mid of the waves signal, delayed, added to the left and taken from the right.
void EffectChain::runSpread (SpreadMode mode, Spread spread, int n)
{
    if (mode == spreadOff)
        return;
    float* const left = mixBuffer.getWritePointer (0);
    float* const right = mixBuffer.getWritePointer (1);
    float* const delayed = spreadScratch.data(); // the highpassed mid, from the cascade's loop

    if (mode == spreadFixed)
    {
        spreadDelayLine.pushAndPopBlock (0, delayed, n);
        for (int i = 0; i < n; ++i)
        {
            const float d = delayed[i] * spread.amount;
            left[i] = left[i] * spread.direct + d;
            right[i] = right[i] * spread.direct - d;
        }
        return;
    }

    spreadDelayLine.pushAndPopBlock (0, delayed, n, controlSpreadDelay.data());
    for (int i = 0; i < n; ++i)
    {
        const float amount = controlSpreadAmount[(size_t) i];
        const float d = delayed[i] * amount;
        const float direct = 1.0f - amount * amount;
        left[i] = left[i] * direct + d;
        right[i] = right[i] * direct - d;
    }
}

EffectChain::Spread EffectChain::prepareSpread() noexcept
{
    const float s = juce::jlimit (0.0f, 0.5f, settings.wavesSpread * 0.01f * 0.5f);
    const float delay = (s * 0.013f + 0.002f) * (float) sampleRate;
    spreadDelayLine.setDelay (juce::jlimit (0.0f, (float) spreadDelayLine.getMaximumDelayInSamples(), delay));
    return { s, 1.0f - s * s };
}

// The spread amount as it ramps: per-sample amounts and delays while it moves. Mono material is
// never spread, and a spread switched off fades out before it stops.
EffectChain::SpreadMode EffectChain::prepareSpreadRamp (int n, int m) noexcept
{
    if (m < 2)
    {
        spreadRamp.setCurrentAndTargetValue (0.0f);
        return spreadOff;
    }

    const bool spreading = settings.wavesSpread > 0.01f;
    const float target = spreading ? juce::jlimit (0.0f, 0.5f, settings.wavesSpread * 0.01f * 0.5f) : 0.0f;
    follow (spreadRamp, target, snapSettings);
    if (! spreadRamp.isSmoothing())
        return spreading ? spreadFixed : spreadOff;

    const auto maxDelay = (float) spreadDelayLine.getMaximumDelayInSamples();
    for (int i = 0; i < n; ++i)
    {
        const float s = spreadRamp.getNextValue();
        controlSpreadAmount[(size_t) i] = s;
        controlSpreadDelay[(size_t) i] = juce::jlimit (0.0f, maxDelay, (s * 0.013f + 0.002f) * (float) sampleRate);
    }
    return spreadMoving;
}

// The delay the pre-delay moves to: a new one crossfades from the old one, and a change arriving
// during a fade waits for its end.
int EffectChain::updatePreDelayFade() noexcept
{
    const double wanted = std::trunc ((double) settings.preDelay * 0.001 * sampleRate);
    const int maxDelay = preDelayLine.getMaximumDelayInSamples();
    // NaN and negative settings end at 0, values beyond the line at its maximum.
    const int delay = wanted > 0.0 ? (int) std::min (wanted, (double) maxDelay) : 0;

    if (snapSettings)
    {
        preDelayFrom = preDelayTo = delay;
        preDelayFadeRemaining = 0;
    }
    else if (preDelayFadeRemaining == 0 && delay != preDelayTo)
    {
        preDelayFrom = preDelayTo;
        preDelayTo = delay;
        preDelayFadeRemaining = preDelayFadeLength;
    }
    return preDelayTo;
}

void EffectChain::runPreDelay (int n, int m)
{
    updatePreDelayFade();
    preDelayLine.setDelay ((float) preDelayTo);

    // The fading stretch first (its weights shared by every channel), then the rest at the new delay.
    const int fading = std::min (n, preDelayFadeRemaining);
    float* const weights = controlLevel.data();
    for (int i = 0; i < fading; ++i)
        weights[i] = (float) (preDelayFadeLength - (preDelayFadeRemaining - i) + 1) / (float) preDelayFadeLength;
    for (int j = 0; j < m; ++j)
    {
        float* const send = spaceBuffer.getWritePointer (j);
        if (fading > 0)
            preDelayLine.pushAndPopCrossfadeBlock (j, send, fading, preDelayFrom, preDelayTo, weights);
        if (fading < n)
            preDelayLine.pushAndPopBlock (j, send + fading, n - fading);
    }
    preDelayFadeRemaining -= fading;
}

// The tone filter's cutoff for the tone setting, worked out again only when the setting changes.
float EffectChain::toneCutoff() noexcept
{
    if (! (settings.tone == toneSetting))
    {
        toneSetting = settings.tone;
        toneSettingCutoff = clampCutoff (20.0f * std::pow (400.0f, (settings.tone + 100.0f) / 200.0f), (float) (0.49 * sampleRate));
    }
    return toneSettingCutoff;
}

bool EffectChain::runToneAndReturn (float* const* io, int startSample, int n, int m, bool& finite)
{
    const float cutoff = toneCutoff();
    const float level = settings.wet * 0.01f;
    follow (toneCutoffRamp, cutoff, snapSettings);
    follow (wetRamp, level, snapSettings);

    const bool gliding = toneCutoffRamp.isSmoothing();
    if (! gliding && ! (cutoff == toneTunedCutoff))
    {
        toneFilter.setTuning (cutoff, butterworthQ, sampleRate);
        toneTunedCutoff = cutoff;
    }

    // While a setting moves: the return level per sample, the tone filter retuned every few samples.
    const bool levelMoves = wetRamp.isSmoothing();
    float* const levels = controlLevel.data();
    if (levelMoves)
        for (int i = 0; i < n; ++i)
            levels[i] = wetRamp.getNextValue();

    // The saturator's first filter takes channels 0 and 1 as this filter gives them: the two
    // recursions run in one loop there. Mono material takes channel 0 in both (the saturator's
    // right channel then goes to scratch, as in runSaturator).
    if (m <= 2 && ! gliding && finite)
    {
        const auto t = toneFilter.tuning;
        OutputSaturator::Feed feed;
        for (int j = 0; j < 2; ++j)
        {
            const int ch = std::min (j, m - 1);
            feed.send[j] = spaceBuffer.getReadPointer (ch);
            feed.dry[j] = mixBuffer.getReadPointer (ch);
            feed.z1[j] = toneFilter.state1 (ch);
            feed.z2[j] = toneFilter.state2 (ch);
        }
        feed.levels = levelMoves ? levels : nullptr;
        feed.level = level;
        feed.g = t.g;
        feed.h = t.h;
        feed.gr = t.g + t.r2;
        saturator.process (feed, io[0] + startSample, m == 2 ? io[1] + startSample : monoScratch.data(), n);
        for (int j = 0; j < m; ++j)
        {
            toneFilter.state1 (j) = feed.z1[j];
            toneFilter.state2 (j) = feed.z2[j];
        }
        finite = feed.finite;
        return true;
    }

    for (int start = 0; start < n; start += gliding ? toneGlideStep : n)
    {
        const int end = gliding ? std::min (n, start + toneGlideStep) : n;
        if (gliding)
        {
            toneFilter.setTuning (toneCutoffRamp.skip (end - start), butterworthQ, sampleRate);
            toneTunedCutoff = std::numeric_limits<float>::quiet_NaN();
        }

        // Two channels side by side, with the scalar filter's operations in each lane.
        const auto t = toneFilter.tuning;
        const FourLanes g = FourLanes::all (t.g), h = FourLanes::all (t.h), gr = FourLanes::all (t.g + t.r2);
        for (int first = 0; first < m; first += 2)
        {
            const int second = std::min (first + 1, m - 1);
            const float* const send0 = spaceBuffer.getReadPointer (first) + start;
            const float* const send1 = spaceBuffer.getReadPointer (second) + start;
            const float* const dry0 = mixBuffer.getReadPointer (first) + start;
            const float* const dry1 = mixBuffer.getReadPointer (second) + start;
            float* const out0 = io[first] + startSample + start;
            float* const out1 = io[second] + startSample + start;
            FourLanes z1 = FourLanes::pair (toneFilter.state1 (first), toneFilter.state1 (second));
            FourLanes z2 = FourLanes::pair (toneFilter.state2 (first), toneFilter.state2 (second));
            const int count = end - start;
            for (int i = 0; i < count; ++i)
            {
                const FourLanes y = SVF::step<SVF::Output::lowpass> (FourLanes::pair (send0[i], send1[i]), z1, z2, g, h, gr)
                                    * FourLanes::all (levelMoves ? levels[start + i] : level)
                                    + FourLanes::pair (dry0[i], dry1[i]);
                out1[i] = y.lane1(); // the same channel as out0 for a lone last channel, written first
                out0[i] = y.lane0();
            }
            toneFilter.state1 (first) = z1.lane0();
            toneFilter.state2 (first) = z2.lane0();
            if (second != first)
            {
                toneFilter.state1 (second) = z1.lane1();
                toneFilter.state2 (second) = z2.lane1();
            }
        }
    }
    return false;
}
