#pragma once

#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The smallest processor that owns the plug-in's state the way the plug-in does: the parameter tree
// with the twenty parameters, the host's bypass and MIDI learn, saved and restored by the state
// layer. It has no engine, so that the state layer is tested on its own.
class StateOwner : public juce::AudioProcessor
{
public:
    StateOwner()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    PluginState pluginState { *this };
    juce::AudioProcessorValueTreeState& parameters { pluginState.parameters };
    MidiLearnManager& midiLearnManager { pluginState.midiLearnManager };

    const juce::String getName() const override { return "StateOwner"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return &pluginState.getBypassParameter(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { pluginState.save (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { pluginState.restore (data, sizeInBytes); }
};
