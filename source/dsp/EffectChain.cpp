#include "dsp/EffectChain.h"
#include "dsp/SampleChecks.h"

#include <algorithm>
#include <cmath>
#include <complex>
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
    spreadHighpass.setTuning (120.0f, butterworthQ, sampleRate);

    spreadDelayLine.prepare (numChannels, 4 + (int) (0.02 * sampleRate));
    preDelayLine.prepare (numChannels, 4 + (int) (0.25 * sampleRate));

    space.prepare (maximumBlockSize, sampleRate);
    lastSpaceMode = -1;
    lastDamp = -1.0f;
    saturator.prepare (sampleRate);
    monoScratch.assign ((size_t) maximumBlockSize, 0.0f);
    for (auto* control : { &controlTangent, &controlButterworth, &controlResonant, &controlAmplitude })
        control->assign ((size_t) maximumBlockSize, 0.0f);
    for (auto* frames : { &inputFrames, &filteredFrames, &wavesFrames })
        frames->assign ((size_t) maximumBlockSize, Lanes::expand (0.0f));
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
}

double EffectChain::getTailSeconds() const noexcept
{
    const double preDelaySeconds = juce::jlimit (0.0, 0.25, (double) preDelay * 0.001); // NaN gives 0
    return spaceTailSeconds (spaceMode, 90.0) + (std::isnan (preDelaySeconds) ? 0.0 : preDelaySeconds)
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

    runCascadeAndWaves (io, startSample, n, m);

    // A NaN or infinity (from the input, or from an unstable moment) would stay in the filter and
    // reverb memories for ever, so the cascade and waves outputs and the finished return are checked.
    bool finite = true;
    for (int j = 0; j < m; ++j)
        finite = finite && allFinite (filteredBuffer.getReadPointer (j), n) && allFinite (mixBuffer.getReadPointer (j), n);

    colour.process (filteredBuffer.getArrayOfWritePointers(), m, n);

    for (int j = 0; j < m; ++j)
    {
        juce::FloatVectorOperations::add (mixBuffer.getWritePointer (j), filteredBuffer.getReadPointer (j), n);
        juce::FloatVectorOperations::copy (spaceBuffer.getWritePointer (j), mixBuffer.getReadPointer (j), n);
    }

    runPreDelay (n, m);
    updateSpaceCoefficients();
    space.process (spaceBuffer.getArrayOfWritePointers(), m, n);
    runToneAndReturn (io, startSample, n, m);

    // On a non-finite value the signal memories are cleared and the chunk is silenced, so the next
    // block is clean again.
    for (int j = 0; j < m; ++j)
        finite = finite && allFinite (io[j] + startSample, n);
    if (! finite)
    {
        reset();
        saturator.prepare (sampleRate);
        for (int j = 0; j < m; ++j)
            juce::FloatVectorOperations::clear (io[j] + startSample, n);
    }

    runSaturator (io, startSample, n, m);
    snapSettings = false;
}

// Decay and damping follow their settings lazily; a NaN damp always counts as a change.
void EffectChain::updateSpaceCoefficients()
{
    const int mode = spaceMode;
    if (mode != lastSpaceMode)
    {
        const auto gains = spaceDecayGains (mode, sampleRate);
        space.gHigh = gains.gHigh;
        space.gLow = gains.gLow;
        lastSpaceMode = mode;
    }

    const float dampPercent = damp;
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

void EffectChain::runCascadeAndWaves (float* const* io, int startSample, int n, int m)
{
    const int slopeIndex = slope;
    const int activeStages = slopeIndex <= 0 ? 1 : (slopeIndex == 1 ? 2 : 4);
    const float resonantQ = resonance * 0.01f * 4.0f + 0.5f;
    const float excursion = lfoDepth * 0.01f * 2.0f;
    const auto lfoIncrement = (float) ((double) lfoRate / sampleRate);
    const auto ceiling = (float) (0.49 * sampleRate);
    const int shape = lfoShape;
    const float base = baseCutoff;

    for (int k = 0; k < 4; ++k)
        cascadeResonance[(size_t) k] = activeStages == k + 1 ? resonantQ : butterworthQ;
    const float butterworthDamping = SVF::damping (butterworthQ);
    const float resonantDamping = SVF::damping (cascadeResonance[(size_t) activeStages - 1]);

    wavesFilter.setTuning (clampCutoff (wavesCentreFrequency (wavesMode), ceiling), 2.0f, sampleRate);
    const float feedbackGain = juce::jlimit (0.0f, 0.95f, wavesFeedback * 0.01f * 0.95f);
    const float amplitudeDepth = wavesDepth * 0.01f;
    const auto sineIncrement = (float) ((double) wavesRate / sampleRate);

    // The sweep and the amplitude sine are the same for every channel: they are worked out per
    // sample first, in short passes (each calls one library function, so little has to be saved
    // around the calls, and the divisions vectorise), then the filters run with up to four
    // channels side by side.
    float* const tangent = controlTangent.data();
    float* const butterworthGain = controlButterworth.data();
    float* const resonantGain = controlResonant.data();
    float* const amplitude = controlAmplitude.data();

    // LFO levels into `tangent` and sine phases into `amplitude`, each replaced below.
    for (int i = 0; i < n; ++i)
    {
        tangent[i] = lfoShapeValue (shape, lfoPhase);
        amplitude[i] = wavesPhase;

        wavesPhase += sineIncrement;
        if (wavesPhase >= 1.0f)
            wavesPhase -= 1.0f;

        float newPhase = lfoPhase + lfoIncrement;
        if (newPhase >= 1.0f)
            newPhase -= 1.0f;
        if (lfoPhase > newPhase)
            randomValue = random.nextFloat() * 2.0f - 1.0f;
        lfoPhase = newPhase;
    }

    follow (baseCutoffRamp, base, snapSettings);
    if (baseCutoffRamp.isSmoothing())
        for (int i = 0; i < n; ++i)
            tangent[i] = clampCutoff (std::pow (2.0f, tangent[i] * excursion) * baseCutoffRamp.getNextValue(), ceiling);
    else
        for (int i = 0; i < n; ++i)
            tangent[i] = clampCutoff (std::pow (2.0f, tangent[i] * excursion) * base, ceiling);
    lastCutoff = tangent[n - 1];

    for (int i = 0; i < n; ++i)
        tangent[i] = SVF::tangent (tangent[i], sampleRate);

    for (int i = 0; i < n; ++i)
    {
        butterworthGain[i] = SVF::tuneWithDamping (tangent[i], butterworthDamping).h;
        resonantGain[i] = SVF::tuneWithDamping (tangent[i], resonantDamping).h;
    }

    for (int i = 0; i < n; ++i)
        amplitude[i] = (std::sin (amplitude[i] * twoPi) * 0.5f + 0.5f) * amplitudeDepth;

    const SpreadMode spreadMode = prepareSpreadRamp (n, m);
    const Spread spread = spreadMode == spreadFixed ? prepareSpread() : Spread {};

    using LaneRun = void (EffectChain::*) (float* const*, int, int, int, int, float, float, float, Spread);
    static constexpr LaneRun runs[3][3] = {
        { &EffectChain::runCascadeLanes<1, spreadOff>, &EffectChain::runCascadeLanes<1, spreadFixed>,
          &EffectChain::runCascadeLanes<1, spreadMoving> },
        { &EffectChain::runCascadeLanes<2, spreadOff>, &EffectChain::runCascadeLanes<2, spreadFixed>,
          &EffectChain::runCascadeLanes<2, spreadMoving> },
        { &EffectChain::runCascadeLanes<4, spreadOff>, &EffectChain::runCascadeLanes<4, spreadFixed>,
          &EffectChain::runCascadeLanes<4, spreadMoving> },
    };
    const int slopeRow = activeStages == 1 ? 0 : (activeStages == 2 ? 1 : 2);

    // The spread works on channels 0 and 1, which the first group holds.
    for (int first = 0; first < m; first += laneCount)
        (this->*runs[slopeRow][first == 0 ? spreadMode : spreadOff]) (io, startSample, n, first, std::min (laneCount, m - first),
                                                                      butterworthDamping, resonantDamping, feedbackGain, spread);
}

// Channels first .. first + lanes - 1 through the cascade's active stages and the waves resonator,
// one channel per vector lane: every lane takes exactly the operations of a single channel.
template <int stages, int spreadMode>
void EffectChain::runCascadeLanes (float* const* io, int startSample, int n, int first, int lanes,
                                   float butterworthDamping, float resonantDamping, float feedbackGain,
                                   Spread spread)
{
    auto* input = reinterpret_cast<float*> (inputFrames.data());
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < laneCount; ++l)
            input[i * laneCount + l] = l < lanes ? io[first + l][startSample + i] : 0.0f;

    Lanes z1[stages], z2[stages], w1, w2, feedback;
    auto gather = [&] (Lanes& v, auto&& value)
    {
        v = Lanes::expand (0.0f);
        for (int l = 0; l < lanes; ++l)
            v.set ((size_t) l, value (first + l));
    };
    for (int k = 0; k < stages; ++k)
    {
        gather (z1[k], [&] (int ch) { return cascade[(size_t) k].state1 (ch); });
        gather (z2[k], [&] (int ch) { return cascade[(size_t) k].state2 (ch); });
    }
    gather (w1, [&] (int ch) { return wavesFilter.state1 (ch); });
    gather (w2, [&] (int ch) { return wavesFilter.state2 (ch); });
    gather (feedback, [&] (int ch) { return wavesFeedbackState[(size_t) ch]; });

    const auto wavesTuning = wavesFilter.tuning;
    const Lanes wg = Lanes::expand (wavesTuning.g), wh = Lanes::expand (wavesTuning.h),
                wgr = Lanes::expand (wavesTuning.g + wavesTuning.r2);

    for (int i = 0; i < n; ++i)
    {
        const Lanes x = inputFrames[(size_t) i];
        const float gs = controlTangent[(size_t) i];
        const Lanes g = Lanes::expand (gs);

        Lanes y = x;
        if constexpr (stages > 1)
        {
            const Lanes h = Lanes::expand (controlButterworth[(size_t) i]);
            const Lanes gr = Lanes::expand (gs + butterworthDamping);
            for (int k = 0; k < stages - 1; ++k)
                y = SVF::step<SVF::Output::lowpass> (y, z1[k], z2[k], g, h, gr);
        }
        filteredFrames[(size_t) i] = SVF::step<SVF::Output::lowpass> (y, z1[stages - 1], z2[stages - 1], g,
                                                                      Lanes::expand (controlResonant[(size_t) i]),
                                                                      Lanes::expand (gs + resonantDamping));

        // With no feedback the resonator input is the dry sample itself.
        Lanes v = x;
        if (feedbackGain > 0.0f)
        {
            Lanes bent = Lanes::expand (0.0f);
            for (int l = 0; l < lanes; ++l)
                bent.set ((size_t) l, std::tanh (feedback.get ((size_t) l)));
            v = bent * feedbackGain + x;
        }
        feedback = SVF::step<SVF::Output::bandpass> (v, w1, w2, wg, wh, wgr);
        Lanes waves = feedback * controlAmplitude[(size_t) i];

        // Spread: the high-passed mid, delayed, added to the left and taken from the right.
        if constexpr (spreadMode != spreadOff)
        {
            const float l = waves.get (0);
            const float r = waves.get (1);
            const float mid = (l + r) * 0.5f;
            const float h = spreadHighpass.process<SVF::Output::highpass> (0, mid);
            if constexpr (spreadMode == spreadFixed)
            {
                const float d = spreadDelayLine.pushAndPop (0, h) * spread.amount;
                waves.set (0, l * spread.direct + d);
                waves.set (1, r * spread.direct - d);
            }
            else
            {
                const float amount = controlSpreadAmount[(size_t) i];
                spreadDelayLine.setDelay (controlSpreadDelay[(size_t) i]);
                const float d = spreadDelayLine.pushAndPop (0, h) * amount;
                const float direct = 1.0f - amount * amount;
                waves.set (0, l * direct + d);
                waves.set (1, r * direct - d);
            }
        }
        wavesFrames[(size_t) i] = waves;
    }

    for (int l = 0; l < lanes; ++l)
    {
        const int ch = first + l;
        for (int k = 0; k < stages; ++k)
        {
            cascade[(size_t) k].state1 (ch) = z1[k].get ((size_t) l);
            cascade[(size_t) k].state2 (ch) = z2[k].get ((size_t) l);
        }
        wavesFilter.state1 (ch) = w1.get ((size_t) l);
        wavesFilter.state2 (ch) = w2.get ((size_t) l);
        wavesFeedbackState[(size_t) ch] = feedback.get ((size_t) l);

        auto* filtered = filteredBuffer.getWritePointer (ch);
        auto* waves = mixBuffer.getWritePointer (ch);
        const auto* filteredLanes = reinterpret_cast<const float*> (filteredFrames.data());
        const auto* wavesLanes = reinterpret_cast<const float*> (wavesFrames.data());
        for (int i = 0; i < n; ++i)
        {
            filtered[i] = filteredLanes[i * laneCount + l];
            waves[i] = wavesLanes[i * laneCount + l];
        }
    }
}

EffectChain::Spread EffectChain::prepareSpread() noexcept
{
    const float s = juce::jlimit (0.0f, 0.5f, wavesSpread * 0.01f * 0.5f);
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

    const bool spreading = wavesSpread > 0.01f;
    const float target = spreading ? juce::jlimit (0.0f, 0.5f, wavesSpread * 0.01f * 0.5f) : 0.0f;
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

void EffectChain::runPreDelay (int n, int m)
{
    const double wanted = std::trunc ((double) preDelay * 0.001 * sampleRate);
    const int maxDelay = preDelayLine.getMaximumDelayInSamples();
    // NaN and negative settings end at 0, values beyond the line at its maximum.
    const int delay = wanted > 0.0 ? (int) std::min (wanted, (double) maxDelay) : 0;

    // A new delay crossfades from the old one; a change arriving during a fade waits for its end.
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
    preDelayLine.setDelay ((float) preDelayTo);

    float* send[maxChannels];
    for (int j = 0; j < m; ++j)
        send[j] = spaceBuffer.getWritePointer (j);

    int i = 0;
    for (; i < n && preDelayFadeRemaining > 0; ++i, --preDelayFadeRemaining)
    {
        const float weight = (float) (preDelayFadeLength - preDelayFadeRemaining + 1) / (float) preDelayFadeLength;
        for (int j = 0; j < m; ++j)
            send[j][i] = preDelayLine.pushAndPopCrossfade (j, send[j][i], preDelayFrom, preDelayTo, weight);
    }
    for (; i < n; ++i)
        for (int j = 0; j < m; ++j)
            send[j][i] = preDelayLine.pushAndPop (j, send[j][i]);
}

void EffectChain::runToneAndReturn (float* const* io, int startSample, int n, int m)
{
    const float cutoff = clampCutoff (20.0f * std::pow (400.0f, (tone + 100.0f) / 200.0f), (float) (0.49 * sampleRate));
    const float level = wet * 0.01f;
    follow (toneCutoffRamp, cutoff, snapSettings);
    follow (wetRamp, level, snapSettings);

    const float* send[maxChannels];
    const float* dry[maxChannels];
    for (int j = 0; j < m; ++j)
    {
        send[j] = spaceBuffer.getReadPointer (j);
        dry[j] = mixBuffer.getReadPointer (j);
    }

    const bool gliding = toneCutoffRamp.isSmoothing();
    if (! gliding)
        toneFilter.setTuning (cutoff, butterworthQ, sampleRate);

    if (! gliding && ! wetRamp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j)
                io[j][startSample + i] = toneFilter.process<SVF::Output::lowpass> (j, send[j][i]) * level + dry[j][i];
        return;
    }

    // While a setting moves: the return level per sample, the tone filter retuned every few samples.
    float* const levels = controlLevel.data();
    for (int i = 0; i < n; ++i)
        levels[i] = wetRamp.getNextValue();

    for (int start = 0; start < n; start += toneGlideStep)
    {
        const int end = std::min (n, start + toneGlideStep);
        if (gliding)
            toneFilter.setTuning (toneCutoffRamp.skip (end - start), butterworthQ, sampleRate);
        for (int i = start; i < end; ++i)
            for (int j = 0; j < m; ++j)
                io[j][startSample + i] = toneFilter.process<SVF::Output::lowpass> (j, send[j][i]) * levels[i] + dry[j][i];
    }
}
