#pragma once

#include "dsp/EffectChain.h"
#include "dsp/Realtime.h"
#include "presets/MidiLearnManager.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class CNBathyraAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorValueTreeState::Listener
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

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Copies the parameter values into the effect chain's settings.
    void pushParameters();

    float getOutputPeakLevel() const noexcept { return outputPeakLevel.load(); }

    juce::AudioProcessorValueTreeState parameters;
    EffectChain effectChain;

    // The folder this processor's editors read the skin pictures from; empty: the one beside the
    // plug-in module (findSkinFolder()). The pictures are decoded when an editor opens, not here.
    juce::File skinFolder;

private:
    float rawValue (const char* parameterID) const noexcept;

    int preparedBlockSize = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> onOffRamp;
    std::atomic<float> outputPeakLevel { 0.0f };

public:
    MidiLearnManager midiLearnManager { parameters };

private:

    // Work copies of the block (untouched input and the chain's send), sized in prepareToPlay so
    // that processing never allocates.
    juce::AudioBuffer<float> dryBuffer, wetBuffer;

    // Cached parameter value pointers, read once per block on the audio thread.
    std::atomic<float>* onValue = nullptr;
    std::atomic<float>* inputValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNBathyraAudioProcessor)
};
