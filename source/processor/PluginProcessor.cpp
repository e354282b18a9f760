#include "processor/PluginProcessor.h"
#include "dsp/SampleChecks.h"
#include "state/StateBlock.h"

#include <limits>
#include <string_view>

#include "editor/PluginEditor.h"

#include <set>
#include <vector>

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -24.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

// Position of a parameter in the layout (and in the processor's parameter list), or -1.
constexpr int indexOf (std::string_view parameterID) noexcept
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        if (parameterID == allParameterIds[i])
            return (int) i;
    return -1;
}

namespace index
{
constexpr int on = indexOf (ParameterIDs::on);
constexpr int input = indexOf (ParameterIDs::input);
constexpr int mix = indexOf (ParameterIDs::mix);
constexpr int output = indexOf (ParameterIDs::output);
constexpr int wavesMode = indexOf (ParameterIDs::wavesMode);
constexpr int wavesRate = indexOf (ParameterIDs::wavesRate);
constexpr int wavesDepth = indexOf (ParameterIDs::wavesDepth);
constexpr int wavesFeedback = indexOf (ParameterIDs::wavesFeedback);
constexpr int wavesSpread = indexOf (ParameterIDs::wavesSpread);
constexpr int depth = indexOf (ParameterIDs::depth);
constexpr int resonance = indexOf (ParameterIDs::resonance);
constexpr int slope = indexOf (ParameterIDs::slope);
constexpr int lfoShape = indexOf (ParameterIDs::lfoShape);
constexpr int lfoRate = indexOf (ParameterIDs::lfoRate);
constexpr int lfoDepth = indexOf (ParameterIDs::lfoDepth);
constexpr int spaceMode = indexOf (ParameterIDs::spaceMode);
constexpr int preDelay = indexOf (ParameterIDs::preDelay);
constexpr int damp = indexOf (ParameterIDs::damp);
constexpr int tone = indexOf (ParameterIDs::tone);
constexpr int wet = indexOf (ParameterIDs::wet);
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

// The state block marks a bypassed instance with this attribute of its root; a block without it
// (as every block saved before the plug-in had its own bypass) restores an instance that is not
// bypassed. Presets never carry it: the live tree never holds it.
const juce::Identifier bypassProperty { "bypass" };
} // namespace

CNBathyraAudioProcessor::CNBathyraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      bypass (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false))
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        parameterValues[i].store (parameters.getRawParameterValue (allParameterIds[i])->load(), std::memory_order_relaxed);
    setLatencySamples (EffectChain::measureLatencySamples (44100.0));

    // The tree ignores a listener that is already registered.
    for (auto* id : allParameterIds)
        parameters.addParameterListener (id, this);
}

CNBathyraAudioProcessor::~CNBathyraAudioProcessor()
{
    for (auto* id : allParameterIds)
        parameters.removeParameterListener (id, this);
}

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
    onOffRamp.setCurrentAndTargetValue (value (index::on) >= 0.5f && ! bypass->get() ? 1.0f : 0.0f);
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
    MidiLearnManager::MovedValues moved;
    midiLearnManager.processMidi (midiMessages, fromSample, toSample, moved);
    if (moved.moved != 0)
    {
        for (size_t i = 0; i < parameterValues.size(); ++i)
            if ((moved.moved & (1u << i)) != 0)
                parameterValues[i].store (moved.values[i], std::memory_order_relaxed);
        pushParameters();
    }

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = juce::jmin (getTotalNumOutputChannels(), channels);

    for (int ch = totalIn; ch < totalOut; ++ch)
        buffer.clear (ch, 0, n);

    const bool on = value (index::on) >= 0.5f && ! bypass->get();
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

juce::AudioProcessorParameter* CNBathyraAudioProcessor::getBypassParameter() const { return bypass.get(); }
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

// Hosts may call the state functions from any thread. Both hold the MIDI learn manager's state
// lock, which every message-thread change of the mappings or of the state tree's structure holds
// too; the audio thread never takes it. The saved document gets a fresh MIDI_MAPPINGS child in the
// copy, so the live tree is only changed off the message thread inside replaceState.
void CNBathyraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (midiLearnManager.getStateLock());

    auto state = parameters.copyState();
    midiLearnManager.writeMappingsToState (state);
    if (bypass->get())
        state.setProperty (bypassProperty, true, nullptr);

    destData.reset();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CNBathyraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (midiLearnManager.getStateLock());

    // The reader refuses, besides what does not parse, text over its size limit, deep nesting,
    // elements with too many attributes and attributes named twice (which would read as one value
    // in the tree and another in the parameter, so that the next save would not give back what
    // was restored), each in time linear in the block.
    if (auto reading = readStateBlock (data, (std::size_t) juce::jmax (0, sizeInBytes)); reading.document != nullptr)
    {
        auto restored = juce::ValueTree::fromXml (*reading.document);

        // "nan" reads as a number and would reach the parameter and the chain as NaN; without
        // its value the framework gives the parameter its default instead.
        for (auto child : restored)
            if (child.hasType ("PARAM") && std::isnan ((double) child.getProperty ("value")))
                child.removeProperty ("value", nullptr);

        // A second PARAM of the same ID would be saved again while the parameter follows the
        // first, so the next restore could give another value: only the first one is kept.
        std::set<juce::String> seen;
        std::vector<juce::ValueTree> kept;
        for (auto child : restored)
            if (! child.hasType ("PARAM") || seen.insert (child.getProperty ("id").toString()).second)
                kept.push_back (child);
        if (kept.size() != (size_t) restored.getNumChildren())
        {
            restored.removeAllChildren (nullptr);
            for (auto& child : kept)
                restored.appendChild (child, nullptr);
        }

        const bool bypassed = restored.getProperty (bypassProperty, false);
        restored.removeProperty (bypassProperty, nullptr);

        parameters.replaceState (restored);
        pushParameters();
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    // Also after a rejected block: the live tree's own mappings come back unchanged.
    midiLearnManager.readMappingsFromState();
}

bool CNBathyraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == mainOut;
}

// Host automation, the editor, presets and restored states set the value for the sound at once
// (on whatever thread they run) and supersede a learned value the timer has not told the parameter
// yet. The timer's own late telling is not taken: the sound has had that value since its block,
// and a newer one may have come since.
void CNBathyraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const int i = indexOf (parameterID.toRawUTF8());
    if (i >= 0 && ! MidiLearnManager::isApplyingLearnedValues())
    {
        parameterValues[(size_t) i].store (newValue, std::memory_order_relaxed);
        midiLearnManager.discardPendingValue (i);
    }
    pushParameters();
}

float CNBathyraAudioProcessor::value (int parameterIndex) const noexcept
{
    return parameterValues[(size_t) parameterIndex].load (std::memory_order_relaxed);
}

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
