#pragma once

#include "dsp/BlockFrame.h"
#include "dsp/EffectChain.h"
#include "dsp/Realtime.h"
#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

/*  The host-facing processor: the plug-in's state and its engine behind the framework's processor.
    Once per block, on the audio thread, it gives the chain its settings from the values the
    parameters have for the sound, then runs the block through the frame and the chain; it reports
    the latency and the tail. The state (parameters, bypass, MIDI learn, saving and restoring) is the
    state layer's, the signal processing the DSP layer's; the editor comes from whoever makes the
    processor (the plug-in's entry point).
*/
class CNBathyraAudioProcessor : public juce::AudioProcessor
{
public:
    // Makes the editor of a processor. A processor made without one has no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (CNBathyraAudioProcessor&);

    explicit CNBathyraAudioProcessor (EditorFactory editorFactory = nullptr);
    ~CNBathyraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) BATHYRA_REALTIME override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;

    // The host's bypass, kept with the plug-in's state.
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

    // The effect chain's settings from the values the parameters have for the sound (the depth
    // mapped to the base cutoff), as the next block takes them. Any thread.
    EffectSettings chainSettings() const noexcept;

    float getOutputPeakLevel() const noexcept { return frame.getOutputPeakLevel(); }

    // Length of the ramps that smooth changes of `input`, `output` and `mix`.
    static constexpr double smoothingSeconds = EffectChain::smoothingSeconds;

    // What the instance saves: the parameter tree, the host's bypass, the MIDI mappings.
    PluginState pluginState { *this };
    juce::AudioProcessorValueTreeState& parameters { pluginState.parameters };
    MidiLearnManager& midiLearnManager { pluginState.midiLearnManager };
    EffectChain effectChain;

    // The folder this processor's editors read the skin pictures from; empty: the one beside the
    // plug-in module. The pictures are decoded when an editor opens, not here.
    juce::File skinFolder;

private:
    // One stretch of a block no longer than prepared, with the block's MIDI from `fromSample` up
    // to `toSample`.
    void processPiece (juce::AudioBuffer<float>& piece, const juce::MidiBuffer& midiMessages, int fromSample, int toSample) noexcept;
    BlockFrame::Controls frameControls() const noexcept;

    BlockFrame frame { effectChain };
    EditorFactory editorFactory = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNBathyraAudioProcessor)
};
