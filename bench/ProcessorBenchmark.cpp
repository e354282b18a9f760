// Cost of the whole processor per second of audio, and the real-time factor
// (audio seconds processed per CPU second), at default parameters.
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void processorCost (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    const auto sampleRate = (double) state.range (1);
    const auto block = (int) state.range (2);

    juce::ScopedJuceInitialiser_GUI juce;
    CNBathyraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, block);
    processor.prepareToPlay (sampleRate, block);

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    juce::Random random (1);
    juce::AudioBuffer<float> source (channels, block);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < block; ++i)
            source.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double audioSeconds = (double) state.iterations() * block / sampleRate;
    state.counters["audio_s"] = benchmark::Counter (audioSeconds);
    // With the default time unit these read as CPU time per audio second and its inverse.
    state.counters["rt_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["cpu_per_audio_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ((channels == 1 ? "mono " : "stereo ") + std::to_string ((int) sampleRate) + " Hz, block "
                    + std::to_string (block));
}
} // namespace

BENCHMARK (processorCost)
    ->ArgNames ({ "ch", "rate", "block" })
    ->ArgsProduct ({ { 2, 1 }, { 44100, 48000, 96000 }, { 64, 512, 4096 } })
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
