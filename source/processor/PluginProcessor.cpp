#include "processor/PluginProcessor.h"
#include "dsp/SampleChecks.h"
#include "processor/Utf8.h"

#include "editor/PluginEditor.h"

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -24.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

// The framework's XML reader runs past the end of malformed UTF-8, so a state block whose text is
// not valid UTF-8 is refused before getXmlFromBinary parses it.
bool hasValidUtf8Text (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    return length > 0 && isStrictUtf8 (bytes + 8, (std::size_t) juce::jmin (sizeInBytes - 8, length));
}

// An element that names an attribute twice reads as one value in the tree and another in the
// parameter, so the next save would not give back what was restored: such a block is refused.
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    for (int i = 1; i < element.getNumAttributes(); ++i)
        for (int j = 0; j < i; ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;
    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;
    return false;
}
} // namespace

CNBathyraAudioProcessor::CNBathyraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    onValue = parameters.getRawParameterValue (ParameterIDs::on);
    inputValue = parameters.getRawParameterValue (ParameterIDs::input);
    mixValue = parameters.getRawParameterValue (ParameterIDs::mix);
    outputValue = parameters.getRawParameterValue (ParameterIDs::output);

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
    const int channels = getTotalNumOutputChannels();
    effectChain.prepare ({ sampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), (juce::uint32) channels });

    onOffRamp.reset (sampleRate, 0.012);
    onOffRamp.setCurrentAndTargetValue (onValue->load() >= 0.5f ? 1.0f : 0.0f);

    preparedBlockSize = maximumBlockSize;

    const int workChannels = juce::jmax (1, getTotalNumInputChannels(), channels);
    dryBuffer.setSize (workChannels, juce::jmax (1, maximumBlockSize));
    wetBuffer.setSize (workChannels, juce::jmax (1, maximumBlockSize));

    pushParameters();
}

void CNBathyraAudioProcessor::releaseResources() { effectChain.reset(); }

void CNBathyraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    midiLearnManager.processMidi (midiMessages);

    const int n = buffer.getNumSamples();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    if (n > preparedBlockSize || buffer.getNumChannels() > dryBuffer.getNumChannels())
    {
        const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
        prepareToPlay (rate, juce::jmax (n, preparedBlockSize));
    }

    for (int ch = totalIn; ch < totalOut; ++ch)
        buffer.clear (ch, 0, n);

    const bool on = onValue->load() >= 0.5f;
    const float inputGain = decibelsToGain (inputValue->load());
    const float outputGain = decibelsToGain (outputValue->load());
    const float m = juce::jlimit (0.0f, 1.0f, mixValue->load() * 0.01f);

    onOffRamp.setTargetValue (on ? 1.0f : 0.0f);

    const int channels = buffer.getNumChannels();
    dryBuffer.setSize (channels, n, false, false, true);
    wetBuffer.setSize (channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    buffer.applyGain (inputGain);

    for (int ch = 0; ch < channels; ++ch)
        wetBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
    effectChain.process (wetBuffer);

    auto* const* out = buffer.getArrayOfWritePointers();
    const auto* const* wet = wetBuffer.getArrayOfReadPointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    const float oneMinusM = 1.0f - m;

    // Equal-power crossfade; outside a fade the weights are constant and computed once.
    const bool fading = onOffRamp.isSmoothing();
    float s = std::sin (onOffRamp.getCurrentValue() * 1.5707964f);
    float c = std::cos (onOffRamp.getCurrentValue() * 1.5707964f);

    for (int i = 0; i < n; ++i)
    {
        if (fading)
        {
            const float theta = onOffRamp.getNextValue() * 1.5707964f;
            s = std::sin (theta);
            c = std::cos (theta);
        }

        for (int j = 0; j < totalOut; ++j)
            out[j][i] = (m * wet[j][i] + oneMinusM * out[j][i]) * outputGain * s + c * dry[j][i];
    }

    // A host that hands over NaN or infinite input gets silence there instead, never a non-finite output.
    for (int j = 0; j < totalOut; ++j)
        if (! allFinite (out[j], n))
            silenceNonFinite (out[j], n);

    float peak = 0.0f;
    for (int j = 0; j < totalOut; ++j)
        peak = juce::jmax (peak, buffer.getMagnitude (j, 0, n));

    const float previous = outputPeakLevel.load();
    outputPeakLevel.exchange (juce::jlimit (0.0f, 1.0f, juce::jmax (previous * 0.85f, peak)));
}

double CNBathyraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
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

    destData.reset();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CNBathyraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (midiLearnManager.getStateLock());

    if (auto xml = hasValidUtf8Text (data, sizeInBytes) ? getXmlFromBinary (data, sizeInBytes) : nullptr)
        if (xml->hasTagName (parameters.state.getType()) && ! hasRepeatedAttribute (*xml))
        {
            auto restored = juce::ValueTree::fromXml (*xml);

            // "nan" reads as a number and would reach the parameter and the chain as NaN; without
            // its value the framework gives the parameter its default instead.
            for (auto child : restored)
                if (child.hasType ("PARAM") && std::isnan ((double) child.getProperty ("value")))
                    child.removeProperty ("value", nullptr);

            // A second PARAM of the same ID would be saved again while the parameter follows the
            // first, so the next restore could give another value: only the first one is kept.
            juce::StringArray seen;
            for (int i = 0; i < restored.getNumChildren(); ++i)
                if (auto child = restored.getChild (i); child.hasType ("PARAM"))
                    if (! seen.addIfNotAlreadyThere (child.getProperty ("id").toString()))
                        restored.removeChild (i--, nullptr);

            parameters.replaceState (restored);
            pushParameters();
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

void CNBathyraAudioProcessor::parameterChanged (const juce::String&, float) { pushParameters(); }

float CNBathyraAudioProcessor::rawValue (const char* parameterID) const noexcept
{
    return parameters.getRawParameterValue (parameterID)->load();
}

void CNBathyraAudioProcessor::pushParameters()
{
    namespace id = ParameterIDs;
    auto& chain = effectChain;

    chain.wavesMode = (int) rawValue (id::wavesMode);
    chain.wavesRate = rawValue (id::wavesRate);
    chain.wavesDepth = rawValue (id::wavesDepth);
    chain.wavesFeedback = rawValue (id::wavesFeedback);
    chain.wavesSpread = rawValue (id::wavesSpread);
    chain.baseCutoff = 14000.0f * std::pow (0.0014285714f, rawValue (id::depth) * 0.01f);
    chain.resonance = rawValue (id::resonance);
    chain.slope = (int) rawValue (id::slope);
    chain.lfoShape = (int) rawValue (id::lfoShape);
    chain.lfoRate = rawValue (id::lfoRate);
    chain.lfoDepth = rawValue (id::lfoDepth);
    chain.spaceMode = (int) rawValue (id::spaceMode);
    chain.preDelay = rawValue (id::preDelay);
    chain.damp = rawValue (id::damp);
    chain.tone = rawValue (id::tone);
    chain.wet = rawValue (id::wet);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CNBathyraAudioProcessor(); }
