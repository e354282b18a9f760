// Hosts that do unusual but legal things: odd sample rates, one-sample blocks, blocks longer than
// prepared or no prepare at all, processing after releaseResources, layouts changing between
// prepares, many instances on many threads, instances made and destroyed in a loop.
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <thread>

namespace
{
constexpr float bound = 4.0f;

float peakOf (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1)
{
    if (length < 0)
        length = buffer.getNumSamples() - start;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, start, length));
    return peak;
}

// Runs `input` through `processor` in blocks of `block` samples without any preparation of its own.
juce::AudioBuffer<float> runBlocks (CNBathyraAudioProcessor& processor, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        const int n = std::min (block, output.getNumSamples() - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (view, midi);
    }
    return output;
}

void setLayout (CNBathyraAudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

void expectProcessedAndSane (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    EXPECT_TRUE (allFinite (output));
    EXPECT_LE (peakOf (output), bound);
    EXPECT_GT (peakOf (output), 1.0e-3f) << "the processor went silent";
    EXPECT_GT (maxAbsDifference (input, output), 1.0e-3f) << "the effect did nothing";
}
} // namespace

class HostSampleRates : public testing::TestWithParam<double>
{
};

// Full-scale noise, then silence: the output stays finite and bounded and the tail dies away.
TEST_P (HostSampleRates, FullScaleNoiseStaysBoundedAndSilenceDecaysToSilence)
{
    const double rate = GetParam();
    ProcessorHarness h (2, rate, 512);
    h.set (ParameterIDs::spaceMode, 0.0f); // the shortest decay keeps the run short

    const int noiseLength = (int) (rate * 0.5);
    auto noise = makeNoise (2, noiseLength, 1.0f, 11);
    for (int i = 0; i < noiseLength; i += 97)
        noise.setSample (i % 2, i, i % 3 == 0 ? 1.0f : -1.0f); // full-scale peaks
    const auto loud = h.run (noise);
    EXPECT_TRUE (allFinite (loud));
    EXPECT_LE (peakOf (loud), bound);
    EXPECT_GT (peakOf (loud), 0.01f);

    // The reverb keeps its times at every rate: four seconds of silence let the shortest mode die
    // away.
    const int silenceLength = (int) (4 * rate);
    const auto tail = h.run (makeConstant (2, silenceLength, 0.0f));
    EXPECT_TRUE (allFinite (tail));
    const int lastTenth = (int) (0.1 * rate);
    EXPECT_LT (peakOf (tail, silenceLength - lastTenth), 1.0e-3f) << "no decay to silence";
    EXPECT_LT (peakOf (tail, silenceLength - lastTenth), 0.01f * peakOf (tail, 0, lastTenth));

    // Silence from the start never makes a sound of its own.
    ProcessorHarness quiet (2, rate, 512);
    const auto nothing = quiet.run (makeConstant (2, (int) (rate * 0.25), 0.0f));
    EXPECT_TRUE (allFinite (nothing));
    EXPECT_LT (peakOf (nothing), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (HostBehaviour, HostSampleRates,
                          testing::Values (22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

// One-sample blocks give what whole blocks give: every setting is constant here, and the chain's
// state carries from block to block.
TEST (HostBehaviour, OneSampleBlocksMatchLargeBlocks)
{
    const auto input = makeNoise (2, 9600, 0.5f, 3);
    ProcessorHarness whole (2, 48000.0, 512), single (2, 48000.0, 1);
    const auto a = whole.run (input);
    const auto b = single.run (input);
    expectProcessedAndSane (input, b);
    EXPECT_LT (maxAbsDifference (a, b), 1.0e-5f);
}

// Blocks longer than any prepare has seen, and processing with no prepare at all.
TEST (HostBehaviour, BlocksLongerThanPreparedAndNoPrepareAtAll)
{
    const auto input = makeNoise (2, 8192, 0.5f, 5);

    const struct
    {
        const char* name;
        bool prepare;
        int prepared;
        int block;
    } cases[] = { { "prepared 64, blocks of 65", true, 64, 65 },
                  { "prepared 64, blocks of 4096", true, 64, 4096 },
                  { "prepared 1, blocks of 1000", true, 1, 1000 },
                  { "prepared 0, blocks of 512", true, 0, 512 },
                  { "never prepared, blocks of 512", false, 0, 512 },
                  { "never prepared, blocks of 1", false, 0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CNBathyraAudioProcessor processor;
        if (c.prepare)
        {
            processor.setRateAndBufferSizeDetails (48000.0, c.prepared);
            processor.prepareToPlay (48000.0, c.prepared);
        }
        const auto output = runBlocks (processor, input, c.block);
        expectProcessedAndSane (input, output);

        // Once it has grown, blocks up to that length no longer allocate.
#if BATHYRA_COUNT_ALLOCATIONS
        auto again = input;
        juce::AudioBuffer<float> view (again.getArrayOfWritePointers(), 2, 0, c.block);
        juce::MidiBuffer midi;
        CountAllocations counting;
        processor.processBlock (view, midi);
        EXPECT_EQ (counting.count(), 0);
#endif
    }

    // An empty block changes nothing and breaks nothing.
    CNBathyraAudioProcessor processor;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    const auto output = runBlocks (processor, input, 256);
    expectProcessedAndSane (input, output);
}

// A host that stops (releaseResources) and carries on, with or without preparing again.
TEST (HostBehaviour, ProcessingAfterReleaseResources)
{
    const auto input = makeNoise (2, 4800, 0.5f, 9);
    for (const bool prepareAgain : { false, true })
    {
        SCOPED_TRACE (prepareAgain ? "prepared again" : "not prepared again");
        ProcessorHarness h (2, 48000.0, 256);
        h.run (input);
        h.processor.releaseResources();
        h.processor.releaseResources(); // twice is legal too
        if (prepareAgain)
            h.processor.prepareToPlay (44100.0, 128);
        const auto output = runBlocks (h.processor, input, 256);
        expectProcessedAndSane (input, output);
    }
}

// Mono and stereo in turn, with and without a prepare after the layout change.
TEST (HostBehaviour, MonoAndStereoLayoutsChangingBetweenPrepares)
{
    CNBathyraAudioProcessor processor;
    const struct
    {
        int channels;
        bool prepare;
    } steps[] = { { 1, true }, { 2, true }, { 1, true }, { 2, false }, { 2, true }, { 1, false } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.channels) + (step.prepare ? " channels, prepared" : " channels, not prepared"));
        setLayout (processor, step.channels);
        if (step.prepare)
        {
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
        }
        const auto input = makeNoise (step.channels, 4800, 0.5f, step.channels);
        const auto output = runBlocks (processor, input, 512);
        expectProcessedAndSane (input, output);
        for (int ch = 0; ch < step.channels; ++ch)
        {
            SCOPED_TRACE (ch);
            EXPECT_GT (output.getMagnitude (ch, 0, output.getNumSamples()), 1.0e-3f);
        }
    }
}

// Many instances processing at once on several threads: none allocates, and each gives exactly
// what the same instance gives on its own (no state shared between instances).
TEST (HostBehaviour, ManyInstancesOnSeveralThreads)
{
    constexpr int numInstances = 32, numThreads = 4, length = 6000;
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    const int blocks[] = { 64, 512, 1, 333 };

    auto configure = [&] (ProcessorHarness& h, int index)
    {
        h.set (ParameterIDs::depth, (float) (index * 3 % 100));
        h.set (ParameterIDs::spaceMode, (float) (index % 6));
        h.set (ParameterIDs::wavesFeedback, (float) (index * 7 % 100));
    };

    std::vector<std::unique_ptr<ProcessorHarness>> instances;
    std::vector<juce::AudioBuffer<float>> inputs, outputs ((size_t) numInstances);
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (std::make_unique<ProcessorHarness> (1 + i % 2, rates[i % 4], blocks[(i / 4) % 4]));
        configure (*instances.back(), i);
        inputs.push_back (makeNoise (1 + i % 2, length, 0.5f, 100 + i));
    }

    std::atomic<int> allocations { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = t; i < numInstances; i += numThreads)
            {
                auto& h = *instances[(size_t) i];
                outputs[(size_t) i] = inputs[(size_t) i]; // allocated before counting
                for (int start = 0; start < length; start += h.block)
                {
                    const int n = std::min (h.block, length - start);
                    juce::AudioBuffer<float> view (outputs[(size_t) i].getArrayOfWritePointers(), h.numChannels, start, n);
                    juce::MidiBuffer midi;
                    CountAllocations counting;
                    h.processor.processBlock (view, midi);
                    allocations += counting.count();
                }
            }
        });
    for (auto& thread : threads)
        thread.join();

#if BATHYRA_COUNT_ALLOCATIONS
    EXPECT_EQ (allocations.load(), 0);
#endif

    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE ("instance " + juce::String (i));
        expectProcessedAndSane (inputs[(size_t) i], outputs[(size_t) i]);
        ProcessorHarness alone (1 + i % 2, rates[i % 4], blocks[(i / 4) % 4]);
        configure (alone, i);
        EXPECT_EQ (maxAbsDifference (alone.run (inputs[(size_t) i]), outputs[(size_t) i]), 0.0f);
    }
}

// Made, used and destroyed over and over. The sanitizer build's leak check sees any leak; here the
// heap in use must not grow by anything like an instance per cycle.
TEST (HostBehaviour, InstancesCreatedAndDestroyedInALoop)
{
    const auto input = makeNoise (2, 1024, 0.5f, 21);
    auto cycle = [&] (int i)
    {
        auto processor = std::make_unique<CNBathyraAudioProcessor>();
        processor->setRateAndBufferSizeDetails (i % 2 == 0 ? 48000.0 : 44100.0, 256);
        processor->prepareToPlay (i % 2 == 0 ? 48000.0 : 44100.0, 256);
        const auto output = runBlocks (*processor, input, 256);
        EXPECT_TRUE (allFinite (output));
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        if (i % 3 == 0)
            processor->releaseResources();
    };

    for (int i = 0; i < 3; ++i) // the framework's singletons and caches settle
        cycle (i);

#if BATHYRA_COUNT_ALLOCATIONS
    const auto before = mallinfo2().uordblks;
    const size_t instanceSize = [&]
    {
        const auto start = mallinfo2().uordblks;
        ProcessorHarness h (2, 48000.0, 256);
        return mallinfo2().uordblks - start;
    }();
    ASSERT_GT (instanceSize, 0u);
#endif

    constexpr int cycles = 20;
    for (int i = 0; i < cycles; ++i)
        cycle (i);

#if BATHYRA_COUNT_ALLOCATIONS
    const auto after = mallinfo2().uordblks;
    const auto growth = after > before ? after - before : 0;
    EXPECT_LT (growth, instanceSize) << "about " << growth / cycles << " bytes kept per instance";
#endif
}
