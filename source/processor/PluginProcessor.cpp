#include "processor/PluginProcessor.h"

#include <cmath>
#include <limits>

namespace
{
namespace index
{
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
static_assert (index::input >= 0 && index::mix >= 0 && index::output >= 0 && index::wet >= 0);
} // namespace

CNBathyraAudioProcessor::CNBathyraAudioProcessor (EditorFactory makeEditor)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      editorFactory (makeEditor)
{
    setLatencySamples (EffectChain::measureLatencySamples (44100.0));
}

CNBathyraAudioProcessor::~CNBathyraAudioProcessor() = default;

const juce::String CNBathyraAudioProcessor::getName() const { return "Bathyra"; }

void CNBathyraAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The frame and the chain are prepared for stereo even on a mono layout, so that a host that
    // turns a mono instance stereo without preparing again gets both channels processed without an
    // allocation on the audio thread.
    frame.prepare (sampleRate, maximumBlockSize, juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()),
                   pluginState.isSwitchedOn());
    setLatencySamples (effectChain.getLatencySamples());
}

void CNBathyraAudioProcessor::releaseResources() { frame.reset(); }

void CNBathyraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();

    // Only a host that never prepared gets a preparation here.
    if (frame.getMaximumBlockSize() <= 0)
        prepareToPlay (getSampleRate() > 0.0 ? getSampleRate() : 44100.0, n);

    // A block longer than prepared is worked through in prepared-size pieces, each with its own
    // stretch of the block's MIDI; the result is what the same audio gives in prepared-size blocks.
    // Channels beyond those prepared pass through untouched.
    const int channels = juce::jmin (buffer.getNumChannels(), frame.getNumChannels());
    const int pieceSize = frame.getMaximumBlockSize();
    for (int start = 0; start < n; start += pieceSize)
    {
        const int length = juce::jmin (pieceSize, n - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), channels, start, length);
        processPiece (piece, midiMessages, start == 0 ? std::numeric_limits<int>::min() : start,
                      start + length >= n ? std::numeric_limits<int>::max() : start + length);
    }

    frame.measureOutput (buffer, juce::jmin (channels, getTotalNumOutputChannels()));
}

void CNBathyraAudioProcessor::processPiece (juce::AudioBuffer<float>& piece, const juce::MidiBuffer& midiMessages,
                                            int fromSample, int toSample) noexcept
{
    // The chain takes the sound values once per piece, learned controller values in the block that
    // carries them.
    pluginState.takeLearnedValues (midiMessages, fromSample, toSample);
    effectChain.setSettings (chainSettings());

    frame.process (piece, getTotalNumInputChannels(), getTotalNumOutputChannels(), frameControls());
}

BlockFrame::Controls CNBathyraAudioProcessor::frameControls() const noexcept
{
    return { pluginState.isSwitchedOn(), pluginState.soundValue (index::input), pluginState.soundValue (index::output),
             pluginState.soundValue (index::mix) };
}

double CNBathyraAudioProcessor::getTailLengthSeconds() const { return effectChain.getTailSeconds (chainSettings()); }

juce::AudioProcessorParameter* CNBathyraAudioProcessor::getBypassParameter() const { return &pluginState.getBypassParameter(); }
bool CNBathyraAudioProcessor::acceptsMidi() const { return true; }
bool CNBathyraAudioProcessor::producesMidi() const { return false; }
bool CNBathyraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* CNBathyraAudioProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool CNBathyraAudioProcessor::hasEditor() const { return editorFactory != nullptr; }

int CNBathyraAudioProcessor::getNumPrograms() { return 1; }
int CNBathyraAudioProcessor::getCurrentProgram() { return 0; }
void CNBathyraAudioProcessor::setCurrentProgram (int) {}

// The host's program list has one entry; VST3 validators reject a program without a name.
const juce::String CNBathyraAudioProcessor::getProgramName (int) { return "Default"; }
void CNBathyraAudioProcessor::changeProgramName (int, const juce::String&) {}

// Hosts may call the state functions from any thread; the plug-in's state takes its lock for them.
void CNBathyraAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { pluginState.save (destData); }
void CNBathyraAudioProcessor::setStateInformation (const void* data, int sizeInBytes) { pluginState.restore (data, sizeInBytes); }

bool CNBathyraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == mainOut;
}

EffectSettings CNBathyraAudioProcessor::chainSettings() const noexcept
{
    const auto value = [this] (int parameterIndex) { return pluginState.soundValue (parameterIndex); };

    EffectSettings s;
    s.wavesMode = (int) value (index::wavesMode);
    s.wavesRate = value (index::wavesRate);
    s.wavesDepth = value (index::wavesDepth);
    s.wavesFeedback = value (index::wavesFeedback);
    s.wavesSpread = value (index::wavesSpread);
    s.baseCutoff = EffectSettings::baseCutoffForDepth (value (index::depth));
    s.resonance = value (index::resonance);
    s.slope = (int) value (index::slope);
    s.lfoShape = (int) value (index::lfoShape);
    s.lfoRate = value (index::lfoRate);
    s.lfoDepth = value (index::lfoDepth);
    s.spaceMode = (int) value (index::spaceMode);
    s.preDelay = value (index::preDelay);
    s.damp = value (index::damp);
    s.tone = value (index::tone);
    s.wet = value (index::wet);
    return s;
}
