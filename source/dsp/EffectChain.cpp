#include "dsp/EffectChain.h"
#include "dsp/SampleChecks.h"

#include <algorithm>
#include <cmath>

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

void EffectChain::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, maxChannels, (int) spec.numChannels);
    maximumBlockSize = std::max (1, (int) spec.maximumBlockSize);

    cascadeResonance.fill (butterworthQ);
    wavesFilter.setTuning (1000.0f, 2.0f, sampleRate);
    toneFilter.setTuning (1000.0f, butterworthQ, sampleRate);
    spreadHighpass.setTuning (120.0f, butterworthQ, sampleRate);

    spreadDelayLine.prepare (numChannels, 4 + (int) (0.02 * sampleRate));
    preDelayLine.prepare (numChannels, 4 + (int) (0.25 * sampleRate));

    space.prepare (maximumBlockSize);
    lastSpaceMode = -1;
    lastDamp = -1.0f;
    saturator.prepare (sampleRate);
    monoScratch.assign ((size_t) maximumBlockSize, 0.0f);
    colour.prepare (sampleRate, maximumBlockSize);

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

    if (m >= 2 && wavesSpread > 0.01f)
        runSpread (n);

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
}

// Decay and damping follow their settings lazily; a NaN damp always counts as a change.
void EffectChain::updateSpaceCoefficients()
{
    const int mode = spaceMode;
    if (mode != lastSpaceMode)
    {
        const auto gains = spaceDecayGains (mode);
        space.gHigh = gains.gHigh;
        space.gLow = gains.gLow;
        lastSpaceMode = mode;
    }

    const float dampPercent = damp;
    if (dampPercent != lastDamp || std::isnan (dampPercent))
    {
        const auto shelf = spaceDampingCoefficients (dampPercent);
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

    for (int k = 0; k < 4; ++k)
        cascadeResonance[(size_t) k] = activeStages == k + 1 ? resonantQ : butterworthQ;
    const float butterworthDamping = SVF::damping (butterworthQ);
    const float resonantDamping = SVF::damping (cascadeResonance[(size_t) activeStages - 1]);

    wavesFilter.setTuning (clampCutoff (wavesCentreFrequency (wavesMode), ceiling), 2.0f, sampleRate);
    const float feedbackGain = juce::jlimit (0.0f, 0.95f, wavesFeedback * 0.01f * 0.95f);
    const float amplitudeDepth = wavesDepth * 0.01f;
    const auto sineIncrement = (float) ((double) wavesRate / sampleRate);

    float* filtered[maxChannels];
    float* waves[maxChannels];
    for (int j = 0; j < m; ++j)
    {
        filtered[j] = filteredBuffer.getWritePointer (j);
        waves[j] = mixBuffer.getWritePointer (j);
    }

    for (int i = 0; i < n; ++i)
    {
        const float lfo = lfoShapeValue (lfoShape, lfoPhase);
        const float cutoff = clampCutoff (std::pow (2.0f, lfo * excursion) * baseCutoff, ceiling);

        const float g = SVF::tangent (cutoff, sampleRate);
        const auto butterworth = SVF::tuneWithDamping (g, butterworthDamping);
        const auto resonant = SVF::tuneWithDamping (g, resonantDamping);

        const float amplitude = (std::sin (wavesPhase * twoPi) * 0.5f + 0.5f) * amplitudeDepth;

        for (int j = 0; j < m; ++j)
        {
            const float x = io[j][startSample + i];

            float y = x;
            for (int k = 0; k < activeStages - 1; ++k)
                y = cascade[(size_t) k].process<SVF::Output::lowpass> (j, y, butterworth);
            filtered[j][i] = cascade[(size_t) activeStages - 1].process<SVF::Output::lowpass> (j, y, resonant);

            const float v = std::tanh (wavesFeedbackState[(size_t) j]) * feedbackGain + x;
            const float z = wavesFilter.process<SVF::Output::bandpass> (j, v);
            wavesFeedbackState[(size_t) j] = z;
            waves[j][i] = z * amplitude;
        }

        wavesPhase += sineIncrement;
        if (wavesPhase >= 1.0f)
            wavesPhase -= 1.0f;

        float newPhase = lfoPhase + lfoIncrement;
        if (newPhase >= 1.0f)
            newPhase -= 1.0f;
        if (lfoPhase > newPhase)
            randomValue = random.nextFloat() * 2.0f - 1.0f;
        lfoPhase = newPhase;
        lastCutoff = cutoff;
    }
}

void EffectChain::runSpread (int n)
{
    const float s = juce::jlimit (0.0f, 0.5f, wavesSpread * 0.01f * 0.5f);
    const float delay = (s * 0.013f + 0.002f) * (float) sampleRate;
    spreadDelayLine.setDelay (juce::jlimit (0.0f, (float) spreadDelayLine.getMaximumDelayInSamples(), delay));
    const float direct = 1.0f - s * s;

    auto* left = mixBuffer.getWritePointer (0);
    auto* right = mixBuffer.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        const float mid = (l + r) * 0.5f;
        const float h = spreadHighpass.process<SVF::Output::highpass> (0, mid);
        const float d = spreadDelayLine.pushAndPop (0, h) * s;
        left[i] = l * direct + d;
        right[i] = r * direct - d;
    }
}

void EffectChain::runPreDelay (int n, int m)
{
    const double wanted = std::trunc ((double) preDelay * 0.001 * sampleRate);
    const int maxDelay = preDelayLine.getMaximumDelayInSamples();
    // NaN and negative settings end at 0, values beyond the line at its maximum.
    const int delay = wanted > 0.0 ? (int) std::min (wanted, (double) maxDelay) : 0;
    preDelayLine.setDelay ((float) delay);

    float* send[maxChannels];
    for (int j = 0; j < m; ++j)
        send[j] = spaceBuffer.getWritePointer (j);

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            send[j][i] = preDelayLine.pushAndPop (j, send[j][i]);
}

void EffectChain::runToneAndReturn (float* const* io, int startSample, int n, int m)
{
    const float cutoff = 20.0f * std::pow (400.0f, (tone + 100.0f) / 200.0f);
    toneFilter.setTuning (clampCutoff (cutoff, (float) (0.49 * sampleRate)), butterworthQ, sampleRate);
    const float level = wet * 0.01f;

    const float* send[maxChannels];
    const float* dry[maxChannels];
    for (int j = 0; j < m; ++j)
    {
        send[j] = spaceBuffer.getReadPointer (j);
        dry[j] = mixBuffer.getReadPointer (j);
    }

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            io[j][startSample + i] = toneFilter.process<SVF::Output::lowpass> (j, send[j][i]) * level + dry[j][i];
}
