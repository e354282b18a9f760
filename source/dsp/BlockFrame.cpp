#include "dsp/BlockFrame.h"
#include "dsp/SampleChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -24.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

// Points a ramp at a new value; takes it at once when asked to, or when either end is not finite.
void follow (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float target, bool snap) noexcept
{
    if (snap || ! std::isfinite (target) || ! std::isfinite (ramp.getCurrentValue()))
        ramp.setCurrentAndTargetValue (target);
    else
        ramp.setTargetValue (target);
}

// Steps a ramp on by n samples exactly as n calls of getNextValue would.
void advance (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, int n) noexcept
{
    for (int i = 0; i < n && ramp.isSmoothing(); ++i)
        ramp.getNextValue();
}

// Every sample a zero, judged by its bits: with denormals treated as zero a float compare would
// call a subnormal sample silent, which a bypassed block must still pass on.
bool isExactlySilent (const float* samples, int n) noexcept
{
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        any |= bits & 0x7fffffffu;
    }
    return any == 0;
}
} // namespace

float BlockFrame::DecibelGain::of (float newDecibels) noexcept
{
    if (! (newDecibels == decibels))
    {
        decibels = newDecibels;
        gain = decibelsToGain (newDecibels);
    }
    return gain;
}

void BlockFrame::prepare (double sampleRate, int maximumBlock, int channels, bool on)
{
    numChannels = juce::jlimit (2, EffectChain::maxChannels, channels);
    const int block = juce::jmax (1, maximumBlock);
    chain.prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) numChannels });

    onOffRamp.reset (sampleRate, switchFadeSeconds);
    onOffRamp.setCurrentAndTargetValue (on ? 1.0f : 0.0f);
    for (auto* ramp : { &inputGainRamp, &outputGainRamp, &mixRamp })
        ramp->reset (sampleRate, EffectChain::smoothingSeconds);
    for (auto* values : { &inputGains, &outputGains, &mixes, &switchSines, &switchCosines })
        values->assign ((size_t) block, 0.0f);
    snapRamps = true;

    maximumBlockSize = block;

    dryBuffer.setSize (numChannels, block);
    wetBuffer.setSize (numChannels, block);
    dryDelay.prepare (numChannels, chain.getLatencySamples(), block);
    silentInputRun = 0;
}

void BlockFrame::reset()
{
    chain.reset();
    dryDelay.reset();
    silentInputRun = 0;
}

void BlockFrame::process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels,
                          const Controls& controls) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int totalIn = numInputChannels;
    const int totalOut = juce::jmin (numOutputChannels, channels);

    for (int ch = totalIn; ch < totalOut; ++ch)
        buffer.clear (ch, 0, n);

    follow (inputGainRamp, inputDecibelGain.of (controls.inputDecibels), snapRamps);
    follow (outputGainRamp, outputDecibelGain.of (controls.outputDecibels), snapRamps);
    follow (mixRamp, juce::jlimit (0.0f, 1.0f, controls.mixPercent * 0.01f), snapRamps);
    snapRamps = false;

    onOffRamp.setTargetValue (controls.on ? 1.0f : 0.0f);

    // Silent input into an idle chain, with the dry path's delay holding only silence, gives
    // silence whatever the mix, gains and switch: only the ramps and the chain move on.
    bool silent = true;
    for (int ch = 0; ch < totalIn && ch < channels && silent; ++ch)
        silent = isExactlySilent (buffer.getReadPointer (ch), n);
    const bool dryHoldsSilence = silentInputRun >= dryDelay.getDelay();
    silentInputRun = silent ? juce::jmin (silentInputRun + n, dryDelay.getDelay()) : 0;
    if (silent && dryHoldsSilence && chain.skipIdle (n, channels))
    {
        for (auto* ramp : { &inputGainRamp, &outputGainRamp, &mixRamp, &onOffRamp })
            advance (*ramp, n);
        return;
    }

    dryBuffer.setSize (channels, n, false, false, true);
    wetBuffer.setSize (channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
    {
        dryDelay.process (ch, buffer.getReadPointer (ch), dryBuffer.getWritePointer (ch), n);
        wetBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    }

    // The chain's send, through the input gain.
    const bool gainsMove = inputGainRamp.isSmoothing() || outputGainRamp.isSmoothing() || mixRamp.isSmoothing();
    if (inputGainRamp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            inputGains[(size_t) i] = inputGainRamp.getNextValue();
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::multiply (wetBuffer.getWritePointer (ch), inputGains.data(), n);
    }
    else
    {
        wetBuffer.applyGain (inputGainRamp.getTargetValue());
        std::fill (inputGains.begin(), inputGains.begin() + n, inputGainRamp.getTargetValue());
    }
    if (gainsMove)
        for (int i = 0; i < n; ++i)
        {
            outputGains[(size_t) i] = outputGainRamp.getNextValue();
            mixes[(size_t) i] = mixRamp.getNextValue();
        }

    chain.process (wetBuffer);

    auto* const* out = buffer.getArrayOfWritePointers();
    const auto* const* wet = wetBuffer.getArrayOfReadPointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    const float inputGain = inputGainRamp.getTargetValue(), outputGain = outputGainRamp.getTargetValue();
    const float m = mixRamp.getTargetValue(), oneMinusM = 1.0f - m;

    // Equal-power crossfade; outside a fade the weights are constant and computed once. The dry
    // signal is the input delayed by the chain's latency, so that mix and crossfade add aligned
    // signals. (Resting fully on, the cosine is not exactly zero in single precision; its term then
    // takes the input as it comes, as it always has, so that renders at a mix of 100 % stay the same
    // bit for bit.)
    const bool fading = onOffRamp.isSmoothing();
    const bool restingOn = ! fading && onOffRamp.getCurrentValue() == 1.0f;
    if (! (onOffRamp.getCurrentValue() == switchPosition))
    {
        switchPosition = onOffRamp.getCurrentValue();
        switchSine = std::sin (switchPosition * 1.5707964f);
        switchCosine = std::cos (switchPosition * 1.5707964f);
    }
    const float s = switchSine, c = switchCosine;

    // Resting off (or bypassed), the output is the delayed input itself, bit for bit (values the
    // flushed arithmetic would zero included).
    const bool restingOff = ! fading && onOffRamp.getCurrentValue() == 0.0f;
    for (int j = 0; restingOff && j < totalOut; ++j)
        juce::FloatVectorOperations::copy (out[j], dry[j], n);

    const float* switched[EffectChain::maxChannels] {};
    for (int j = 0; j < totalOut; ++j)
        switched[j] = restingOn ? out[j] : dry[j];

    // During a fade the weights per sample first, then each channel in a loop of its own (which
    // the compiler turns into vector code), with the same operations per sample.
    float* const sines = switchSines.data();
    float* const cosines = switchCosines.data();
    if (fading)
        for (int i = 0; i < n; ++i)
        {
            const float theta = onOffRamp.getNextValue() * 1.5707964f;
            sines[i] = std::sin (theta);
            cosines[i] = std::cos (theta);
        }

    const float* const mi = mixes.data();
    const float* const gi = inputGains.data();
    const float* const go = outputGains.data();
    for (int j = 0; j < (restingOff ? 0 : totalOut); ++j)
    {
        float* const o = out[j];
        const float* const w = wet[j];
        const float* const d = dry[j];
        const float* const x = switched[j];
        if (gainsMove && fading)
            for (int i = 0; i < n; ++i)
                o[i] = (mi[i] * w[i] + (1.0f - mi[i]) * (gi[i] * d[i])) * go[i] * sines[i] + cosines[i] * x[i];
        else if (gainsMove)
            for (int i = 0; i < n; ++i)
                o[i] = (mi[i] * w[i] + (1.0f - mi[i]) * (gi[i] * d[i])) * go[i] * s + c * x[i];
        else if (fading)
            for (int i = 0; i < n; ++i)
                o[i] = (m * w[i] + oneMinusM * (inputGain * d[i])) * outputGain * sines[i] + cosines[i] * x[i];
        else
            for (int i = 0; i < n; ++i)
                o[i] = (m * w[i] + oneMinusM * (inputGain * d[i])) * outputGain * s + c * x[i];
    }

    // A host that hands over NaN or infinite input gets silence there instead, never a non-finite output.
    for (int j = 0; j < totalOut; ++j)
        if (! allFinite (out[j], n))
            silenceNonFinite (out[j], n);
}

void BlockFrame::measureOutput (const juce::AudioBuffer<float>& buffer, int channels) noexcept
{
    float peak = 0.0f;
    for (int j = 0; j < channels; ++j)
        peak = juce::jmax (peak, buffer.getMagnitude (j, 0, buffer.getNumSamples()));

    const float previous = outputPeakLevel.load();
    outputPeakLevel.exchange (juce::jlimit (0.0f, 1.0f, juce::jmax (previous * 0.85f, peak)));
}
