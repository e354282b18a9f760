#pragma once

#include "processor/PluginProcessor.h"
#include "support/LearnMapping.h"
#include "support/Signals.h"

// A processor prepared like a host would prepare it, with helpers to set parameters in their own
// units and to run whole signals through in blocks. It has an editor when given the editor's factory.
struct ProcessorHarness
{
    explicit ProcessorHarness (int channels = 2, double sampleRate = 48000.0, int blockSize = 512,
                               CNBathyraAudioProcessor::EditorFactory editorFactory = nullptr)
        : numChannels (channels), rate (sampleRate), block (blockSize), processor (editorFactory)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void processBlock (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Runs `input` through the processor in blocks of `block` samples and returns the output.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (input);
        for (int start = 0; start < output.getNumSamples(); start += block)
        {
            const int n = std::min (block, output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            processBlock (view);
        }
        return output;
    }

    int numChannels;
    double rate;
    int block;
    CNBathyraAudioProcessor processor;
};
