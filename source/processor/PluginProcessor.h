#pragma once

#include "dsp/EffectChain.h"
#include "dsp/FixedDelay.h"
#include "dsp/Realtime.h"
#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class CNBathyraAudioProcessor : public juce::AudioProcessor
{
public:
    CNBathyraAudioProcessor();
    ~CNBathyraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) BATHYRA_REALTIME override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;

    // The host's bypass. It is not one of the twenty parameters (hosts show it as their own bypass
    // switch) and it fades like `on`, onto the dry signal delayed by the chain's latency.
    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Copies the parameter values into the effect chain's settings.
    void pushParameters();

    float getOutputPeakLevel() const noexcept { return outputPeakLevel.load(); }

    // Length of the ramps that smooth changes of `input`, `output` and `mix`.
    static constexpr double smoothingSeconds = EffectChain::smoothingSeconds;

    // What the instance saves: the parameter tree, the host's bypass, the MIDI mappings.
    PluginState pluginState { *this };
    juce::AudioProcessorValueTreeState& parameters { pluginState.parameters };
    MidiLearnManager& midiLearnManager { pluginState.midiLearnManager };
    EffectChain effectChain;

    // The folder this processor's editors read the skin pictures from; empty: the one beside the
    // plug-in module (findSkinFolder()). The pictures are decoded when an editor opens, not here.
    juce::File skinFolder;

private:
    // One stretch of a block no longer than prepared, with the block's MIDI from `fromSample` up
    // to `toSample`.
    void processPiece (juce::AudioBuffer<float>& piece, const juce::MidiBuffer& midiMessages, int fromSample, int toSample) noexcept;
    float value (int parameterIndex) const noexcept;

    int preparedBlockSize = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> onOffRamp;
    std::atomic<float> outputPeakLevel { 0.0f };

    // Work copies of the block (the input delayed by the chain's latency, and the chain's send),
    // sized in prepareToPlay so that processing never allocates.
    juce::AudioBuffer<float> dryBuffer, wetBuffer;
    FixedDelay dryDelay;
    int workChannels = 2;

    // Ramps of the frame's gains and mix; the first block after prepareToPlay takes the values as
    // they are.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainRamp, outputGainRamp, mixRamp;
    std::vector<float> inputGains, outputGains, mixes;
    bool snapRamps = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNBathyraAudioProcessor)
};
