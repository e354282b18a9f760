#include "processor/PluginProcessor.h"
#include "dsp/SampleChecks.h"

#include <limits>

#include "editor/PluginEditor.h"

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -24.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

namespace index
{
constexpr int on = parameterIndex (ParameterIDs::on);
constexpr int input = parameterIndex (ParameterIDs::input);
constexpr int mix = parameterIndex (ParameterIDs::mix);
constexpr int output = parameterIndex (ParameterIDs::output);
constexpr int wavesMode = parameterIndex (ParameterIDs::wavesMode);
constexpr int wavesRate = parameterIndex (ParameterIDs::wavesRate);
constexpr int wavesDepth = parameterIndex (ParameterIDs::wavesDepth);
constexpr int wavesFeedback = parameterIndex (ParameterIDs::wavesFeedback);
constexpr int wavesSpread = parameterIndex (ParameterIDs::wavesSpread);
constexpr int depth = parameterIndex (ParameterIDs::depth);
constexpr int resonance = parameterIndex (ParameterIDs::resonance);
constexpr int slope = parameterIndex (ParameterIDs::slope);
constexpr int lfoShape = parameterIndex (ParameterIDs::lfoShape);
constexpr int lfoRate = parameterIndex (ParameterIDs::lfoRate);
constexpr int lfoDepth = parameterIndex (ParameterIDs::lfoDepth);
constexpr int spaceMode = parameterIndex (ParameterIDs::spaceMode);
constexpr int preDelay = parameterIndex (ParameterIDs::preDelay);
constexpr int damp = parameterIndex (ParameterIDs::damp);
constexpr int tone = parameterIndex (ParameterIDs::tone);
constexpr int wet = parameterIndex (ParameterIDs::wet);
} // namespace index
static_assert (index::on >= 0 && index::input >= 0 && index::mix >= 0 && index::output >= 0 && index::wet >= 0);

// Points a ramp at a new value; takes it at once when asked to, or when either end is not finite.
void follow (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float target, bool snap) noexcept
{
    if (snap || ! std::isfinite (target) || ! std::isfinite (ramp.getCurrentValue()))
        ramp.setCurrentAndTargetValue (target);
    else
        ramp.setTargetValue (target);
}
} // namespace

CNBathyraAudioProcessor::CNBathyraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    setLatencySamples (EffectChain::measureLatencySamples (44100.0));
    pluginState.onSoundValuesChanged = [this] { pushParameters(); };
}

CNBathyraAudioProcessor::~CNBathyraAudioProcessor() { pluginState.onSoundValuesChanged = nullptr; }

const juce::String CNBathyraAudioProcessor::getName() const { return "Bathyra"; }

void CNBathyraAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Work buffers and the chain are prepared for stereo even on a mono layout, so that a host
    // that turns a mono instance stereo without preparing again gets both channels processed
    // without an allocation on the audio thread.
    const int channels = getTotalNumOutputChannels();
    workChannels = juce::jlimit (2, EffectChain::maxChannels, juce::jmax (getTotalNumInputChannels(), channels));
    const int block = juce::jmax (1, maximumBlockSize);
    effectChain.prepare ({ sampleRate, (juce::uint32) block, (juce::uint32) workChannels });

    onOffRamp.reset (sampleRate, 0.012);
    onOffRamp.setCurrentAndTargetValue (pluginState.isSwitchedOn() ? 1.0f : 0.0f);
    for (auto* ramp : { &inputGainRamp, &outputGainRamp, &mixRamp })
        ramp->reset (sampleRate, smoothingSeconds);
    for (auto* values : { &inputGains, &outputGains, &mixes })
        values->assign ((size_t) block, 0.0f);
    snapRamps = true;

    preparedBlockSize = block;

    dryBuffer.setSize (workChannels, block);
    wetBuffer.setSize (workChannels, block);
    dryDelay.prepare (workChannels, effectChain.getLatencySamples(), block);
    setLatencySamples (effectChain.getLatencySamples());

    pushParameters();
}

void CNBathyraAudioProcessor::releaseResources()
{
    effectChain.reset();
    dryDelay.reset();
}

void CNBathyraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();

    // Only a host that never prepared gets a preparation here.
    if (preparedBlockSize <= 0)
        prepareToPlay (getSampleRate() > 0.0 ? getSampleRate() : 44100.0, n);

    // A block longer than prepared is worked through in prepared-size pieces, each with its own
    // stretch of the block's MIDI; the result is what the same audio gives in prepared-size blocks.
    // Channels beyond those prepared pass through untouched.
    const int channels = juce::jmin (buffer.getNumChannels(), workChannels);
    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, n - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, length);
        processPiece (piece, midiMessages, start == 0 ? std::numeric_limits<int>::min() : start,
                      start + length >= n ? std::numeric_limits<int>::max() : start + length);
    }

    float peak = 0.0f;
    for (int j = 0; j < juce::jmin (channels, getTotalNumOutputChannels()); ++j)
        peak = juce::jmax (peak, buffer.getMagnitude (j, 0, n));

    const float previous = outputPeakLevel.load();
    outputPeakLevel.exchange (juce::jlimit (0.0f, 1.0f, juce::jmax (previous * 0.85f, peak)));
}

void CNBathyraAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiMessages,
                                            int fromSample, int toSample) noexcept
{
    // Learned controller values take effect in the block that carries them.
    if (pluginState.takeLearnedValues (midiMessages, fromSample, toSample))
        pushParameters();

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = juce::jmin (getTotalNumOutputChannels(), channels);

    for (int ch = totalIn; ch < totalOut; ++ch)
        buffer.clear (ch, 0, n);

    const bool on = pluginState.isSwitchedOn();
    follow (inputGainRamp, decibelsToGain (value (index::input)), snapRamps);
    follow (outputGainRamp, decibelsToGain (value (index::output)), snapRamps);
    follow (mixRamp, juce::jlimit (0.0f, 1.0f, value (index::mix) * 0.01f), snapRamps);
    snapRamps = false;

    onOffRamp.setTargetValue (on ? 1.0f : 0.0f);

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

    effectChain.process (wetBuffer);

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
    float s = std::sin (onOffRamp.getCurrentValue() * 1.5707964f);
    float c = std::cos (onOffRamp.getCurrentValue() * 1.5707964f);

    // Resting off (or bypassed), the output is the delayed input itself, bit for bit (values the
    // flushed arithmetic would zero included).
    const bool restingOff = ! fading && onOffRamp.getCurrentValue() == 0.0f;
    for (int j = 0; restingOff && j < totalOut; ++j)
        juce::FloatVectorOperations::copy (out[j], dry[j], n);

    const float* switched[EffectChain::maxChannels] {};
    for (int j = 0; j < totalOut; ++j)
        switched[j] = restingOn ? out[j] : dry[j];

    for (int i = 0; i < (restingOff ? 0 : n); ++i)
    {
        if (fading)
        {
            const float theta = onOffRamp.getNextValue() * 1.5707964f;
            s = std::sin (theta);
            c = std::cos (theta);
        }

        if (gainsMove)
        {
            const float mi = mixes[(size_t) i], gi = inputGains[(size_t) i], go = outputGains[(size_t) i];
            for (int j = 0; j < totalOut; ++j)
                out[j][i] = (mi * wet[j][i] + (1.0f - mi) * (gi * dry[j][i])) * go * s + c * switched[j][i];
        }
        else
        {
            for (int j = 0; j < totalOut; ++j)
                out[j][i] = (m * wet[j][i] + oneMinusM * (inputGain * dry[j][i])) * outputGain * s + c * switched[j][i];
        }
    }

    // A host that hands over NaN or infinite input gets silence there instead, never a non-finite output.
    for (int j = 0; j < totalOut; ++j)
        if (! allFinite (out[j], n))
            silenceNonFinite (out[j], n);
}

double CNBathyraAudioProcessor::getTailLengthSeconds() const { return effectChain.getTailSeconds(); }

juce::AudioProcessorParameter* CNBathyraAudioProcessor::getBypassParameter() const { return &pluginState.getBypassParameter(); }
bool CNBathyraAudioProcessor::acceptsMidi() const { return true; }
bool CNBathyraAudioProcessor::producesMidi() const { return false; }
bool CNBathyraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CNBathyraAudioProcessor::createEditor()
{
    return new CNBathyraAudioProcessorEditor (*this, parameters);
}

bool CNBathyraAudioProcessor::hasEditor() const { return true; }

int CNBathyraAudioProcessor::getNumPrograms() { return 1; }
int CNBathyraAudioProcessor::getCurrentProgram() { return 0; }
void CNBathyraAudioProcessor::setCurrentProgram (int) {}

// The host's program list has one entry; VST3 validators reject a program without a name.
const juce::String CNBathyraAudioProcessor::getProgramName (int) { return "Default"; }
void CNBathyraAudioProcessor::changeProgramName (int, const juce::String&) {}

// Hosts may call the state functions from any thread; the plug-in's state takes its lock for them.
void CNBathyraAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { pluginState.save (destData); }

void CNBathyraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    pluginState.restore (data, sizeInBytes);
}

bool CNBathyraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == mainOut;
}

float CNBathyraAudioProcessor::value (int parameterIndex) const noexcept { return pluginState.soundValue (parameterIndex); }

void CNBathyraAudioProcessor::pushParameters()
{
    auto& chain = effectChain;

    chain.wavesMode = (int) value (index::wavesMode);
    chain.wavesRate = value (index::wavesRate);
    chain.wavesDepth = value (index::wavesDepth);
    chain.wavesFeedback = value (index::wavesFeedback);
    chain.wavesSpread = value (index::wavesSpread);
    chain.baseCutoff = 14000.0f * std::pow (0.0014285714f, value (index::depth) * 0.01f);
    chain.resonance = value (index::resonance);
    chain.slope = (int) value (index::slope);
    chain.lfoShape = (int) value (index::lfoShape);
    chain.lfoRate = value (index::lfoRate);
    chain.lfoDepth = value (index::lfoDepth);
    chain.spaceMode = (int) value (index::spaceMode);
    chain.preDelay = value (index::preDelay);
    chain.damp = value (index::damp);
    chain.tone = value (index::tone);
    chain.wet = value (index::wet);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CNBathyraAudioProcessor(); }
