// Cost of the whole processor per second of audio, and the real-time factor
// (audio seconds processed per CPU second), at default parameters.
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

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
// The processor on silence once its chain has gone idle (after a second of noise and the decay of
// the shortest reverb), against the same processor on noise in the same run: `idle_share` is the
// idle cost over the active cost. Stereo 48 kHz, blocks of 512.
void idleCost (benchmark::State& state)
{
    constexpr int block = 512;
    constexpr double rate = 48000.0;
    juce::ScopedJuceInitialiser_GUI juce;
    CNBathyraAudioProcessor idle, active;
    for (auto* p : { &idle, &active })
    {
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        auto* mode = p->parameters.getParameter ("spaceMode");
        mode->setValueNotifyingHost (mode->convertTo0to1 (0.0f));
    }
    juce::AudioBuffer<float> buffer (2, block), source (2, block);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            source.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);
    for (int b = 0; b < 94; ++b)
    {
        buffer.makeCopyOf (source, true);
        idle.processBlock (buffer, midi);
    }
    for (int b = 0; b < 94 * 120 && ! idle.effectChain.isIdle(); ++b)
    {
        buffer.clear();
        idle.processBlock (buffer, midi);
    }
    buffer.clear();
    if (! idle.effectChain.isIdle())
    {
        state.SkipWithError ("the chain did not go idle");
        return;
    }

    const auto threadSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };
    double idleSeconds = 0.0, activeSeconds = 0.0;
    std::int64_t blocks = 0;
    constexpr int run = 32; // blocks per reading of the clock
    for (auto _ : state)
    {
        // Alternating, so that both see the same machine.
        double t0 = threadSeconds();
        for (int b = 0; b < run; ++b)
            idle.processBlock (buffer, midi); // stays silent: idle output is silence
        idleSeconds += threadSeconds() - t0;
        t0 = threadSeconds();
        for (int b = 0; b < run; ++b)
        {
            buffer.makeCopyOf (source, true);
            active.processBlock (buffer, midi);
        }
        activeSeconds += threadSeconds() - t0;
        buffer.clear();
        blocks += run;
    }
    const double audioSeconds = (double) blocks * block / rate;
    state.counters["idle_cpu_per_audio_s"] = idleSeconds / audioSeconds;
    state.counters["active_cpu_per_audio_s"] = activeSeconds / audioSeconds;
    state.counters["idle_share"] = idleSeconds / activeSeconds;
}
} // namespace

// The stages on their own, stereo 48 kHz in blocks of 512, reported per second of audio.
template <typename Stage, typename Prepare, typename Run>
void stageCost (benchmark::State& state, Prepare&& prepare, Run&& run)
{
    constexpr int block = 512;
    constexpr double rate = 48000.0;
    Stage stage;
    prepare (stage, rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (2);
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);
        run (stage, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["rt_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

void effectChainCost (benchmark::State& state)
{
    stageCost<EffectChain> (
        state, [] (EffectChain& c, double rate, int block) { c.prepare ({ rate, (juce::uint32) block, 2 }); },
        [] (EffectChain& c, juce::AudioBuffer<float>& b) { c.process (b); });
}

// The fixed stages and the reverb on each loop this processor runs (argument: 0 baseline, 1 AVX2,
// 2 AVX-512, which the reverb has not); the chain above uses the widest.
bool runsPath (benchmark::State& state, VectorPath path)
{
    if (static_cast<int> (path) <= static_cast<int> (widestVectorPath()))
        return true;
    state.SkipWithError ("this processor does not run that loop");
    return false;
}

void colourStageCost (benchmark::State& state)
{
    const auto path = static_cast<VectorPath> (state.range (0));
    if (! runsPath (state, path))
        return;
    state.SetLabel (vectorPathName (path));
    stageCost<ColourStage> (
        state,
        [path] (ColourStage& c, double rate, int block) {
            c.setVectorPathLimit (path);
            c.prepare (rate, block);
        },
        [] (ColourStage& c, juce::AudioBuffer<float>& b) { c.process (b.getArrayOfWritePointers(), 2, b.getNumSamples()); });
}

void spaceReverbCost (benchmark::State& state)
{
    const auto path = static_cast<VectorPath> (state.range (0));
    if (! runsPath (state, path))
        return;
    state.SetLabel (vectorPathName (path));
    stageCost<SpaceReverb> (
        state,
        [path] (SpaceReverb& r, double, int block) {
            r.setVectorPathLimit (path);
            r.prepare (block);
            const auto g = spaceDecayGains (2);
            const auto d = spaceDampingCoefficients (50.0f);
            r.gHigh = g.gHigh, r.gLow = g.gLow, r.b0 = d.b0, r.b1 = d.b1, r.na1 = d.na1;
        },
        [] (SpaceReverb& r, juce::AudioBuffer<float>& b) { r.process (b.getArrayOfWritePointers(), 2, b.getNumSamples()); });
}

void outputSaturatorCost (benchmark::State& state)
{
    const auto path = static_cast<VectorPath> (state.range (0));
    if (! runsPath (state, path))
        return;
    state.SetLabel (vectorPathName (path));
    stageCost<OutputSaturator> (
        state,
        [path] (OutputSaturator& s, double rate, int) {
            s.setVectorPathLimit (path);
            s.prepare (rate);
        },
        [] (OutputSaturator& s, juce::AudioBuffer<float>& b) {
            s.process (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples());
        });
}

// The saturator as the chain runs it on stereo material: fed by a lowpass of one noise pair, at a
// fixed level, plus another noise pair as the dry signal; stereo 48 kHz in blocks of 512. The fed
// loop writes its whole output, so the timed loop holds nothing else.
void fedSaturatorCost (benchmark::State& state)
{
    const auto path = static_cast<VectorPath> (state.range (0));
    if (! runsPath (state, path))
        return;
    state.SetLabel (vectorPathName (path));
    constexpr int block = 512;
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> send (2, block), dry (2, block), out (2, block);
    juce::Random random (3);
    for (auto* b : { &send, &dry })
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                b->setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);
    const auto tuning = TptFilter<2>::tune (TptFilter<2>::tangent (6000.0f, rate), 0.7071f);
    OutputSaturator saturator;
    saturator.setVectorPathLimit (path);
    saturator.prepare (rate);
    OutputSaturator::Feed feed;
    for (int ch = 0; ch < 2; ++ch)
    {
        feed.send[ch] = send.getReadPointer (ch);
        feed.dry[ch] = dry.getReadPointer (ch);
    }
    feed.level = 0.5f;
    feed.g = tuning.g;
    feed.h = tuning.h;
    feed.gr = tuning.g + tuning.r2;
    for (auto _ : state)
    {
        saturator.process (feed, out.getWritePointer (0), out.getWritePointer (1), block);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["rt_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK (effectChainCost)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (spaceReverbCost)->ArgName ("path")->DenseRange (0, 1)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (colourStageCost)->ArgName ("path")->DenseRange (0, 2)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (outputSaturatorCost)->ArgName ("path")->DenseRange (0, 2)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (fedSaturatorCost)->ArgName ("path")->DenseRange (0, 2)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (idleCost)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);

BENCHMARK (processorCost)
    ->ArgNames ({ "ch", "rate", "block" })
    ->ArgsProduct ({ { 2, 1 }, { 44100, 48000, 96000 }, { 64, 512, 4096 } })
    ->MeasureProcessCPUTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
