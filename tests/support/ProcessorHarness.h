#pragma once

#include "processor/PluginProcessor.h"
#include "support/LearnMapping.h"

#include <vector>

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

inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float level = 0.5f, juce::int64 seed = 7)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);
    return buffer;
}

inline juce::AudioBuffer<float> makeConstant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);
    return buffer;
}

inline juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double sampleRate, float level)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
    return buffer;
}

// The signal delayed by `samples` (silence before it), as long as the original.
inline juce::AudioBuffer<float> delayedBy (const juce::AudioBuffer<float>& signal, int samples)
{
    juce::AudioBuffer<float> delayed (signal.getNumChannels(), signal.getNumSamples());
    delayed.clear();
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        if (samples < signal.getNumSamples())
            delayed.copyFrom (ch, samples, signal, ch, 0, signal.getNumSamples() - samples);
    return delayed;
}

// Largest change from one sample to the next within [from, to) of one channel.
inline float largestStep (const juce::AudioBuffer<float>& signal, int channel, int from, int to)
{
    float worst = 0.0f;
    for (int i = std::max (1, from); i < std::min (to, signal.getNumSamples()); ++i)
        worst = std::max (worst, std::abs (signal.getSample (channel, i) - signal.getSample (channel, i - 1)));
    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}
