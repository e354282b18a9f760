// Loads the VST3 bundle through the framework's own VST3 hosting and compares what comes out
// with the processor run directly in this process.

#include "DirectVst3Host.h"
#include "HostedVst3.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{

// Fills `description` with what the host learned about the module, so a test can check it beside
// the instance. The result may be null, and every caller asserts on it before use.
std::unique_ptr<juce::AudioPluginInstance> loadHosted (juce::PluginDescription& description, double sampleRate, int blockSize)
{
    return hostedvst3::createInstance (sampleRate, blockSize, &description);
}

// Copies the generator's planar channels into one buffer. The buffer's memory starts
// uninitialised, so each planar channel must hold at least `length` samples to overwrite all of
// it.
juce::AudioBuffer<float> makeSignal (int channels, int length, double sampleRate)
{
    const auto planar = bathyra::testhost::makeTestSignal (channels, length, sampleRate);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, planar[(size_t) c].data(), length);
    return buffer;
}

// Runs `signal` through `processor` in blocks of `blockSize`, prepared for `maxBlock`.
juce::AudioBuffer<float> run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& signal,
                              double sampleRate, int blockSize, int maxBlock, bool prepare = true)
{
    // The channel layout and block limit have to be set before prepareToPlay, which readies the
    // processor for them. `blockSize` must not exceed `maxBlock`. With `prepare` false, the
    // processor carries on from the state its last run left.
    if (prepare)
    {
        processor.setPlayConfigDetails (signal.getNumChannels(), signal.getNumChannels(), sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    // Processing happens in place on a copy, so the caller's signal stays intact for further runs
    // and for comparison with the output.
    juce::AudioBuffer<float> out (signal);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter: 11025 samples in blocks of 4096 give 4096, 4096 and 2833.
        const int n = std::min (blockSize, out.getNumSamples() - start);
        // The view refers to `out`'s own memory from `start` on, so what processBlock writes lands
        // in the result without copying back.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        // The processor may leave events in the buffer; without clearing, they would go in again
        // with the next block.
        midi.clear();
        processor.processBlock (view, midi);
    }
    return out;
}

// Largest absolute sample difference over all channels; 0 means equal sample for sample. The loops
// follow the size of `a`, so `b` must have at least as many channels and samples.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

using hostedvst3::findParameter;

} // namespace

TEST (Vst3HostingTest, DescriptionSeenByTheFrameworkHost)
{
    juce::PluginDescription description;
    auto hosted = loadHosted (description, 48000.0, 512);
    ASSERT_NE (hosted, nullptr);

    EXPECT_EQ (description.name, "Bathyra");
    EXPECT_EQ (description.manufacturerName, "Corvane");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.version, "1.2.1");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (hosted->getName(), "Bathyra");
    EXPECT_TRUE (hosted->acceptsMidi());
    EXPECT_FALSE (hosted->producesMidi());
    EXPECT_TRUE (hosted->hasEditor());
}

TEST (Vst3HostingTest, OutputMatchesTheProcessorRunDirectly)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // One sample at a time, a size that divides nothing evenly, common powers of two, and the full
    // prepared maximum.
    const int blockSizes[] = { 1, 17, 64, 512, 4096 };

    for (auto rate : rates)
    {
        // A quarter of a second: 11025, 12000 or 24000 samples, so even blocks of 4096 need
        // several calls.
        const auto signal = makeSignal (2, (int) (rate * 0.25), rate);

        for (auto blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            juce::PluginDescription description;
            // Both sides are created afresh for every combination, so no reverb or filter memory
            // from an earlier run can leak into the comparison. Both are prepared for 4096
            // whatever the block size in use.
            auto hosted = loadHosted (description, rate, 4096);
            ASSERT_NE (hosted, nullptr);
            CNBathyraAudioProcessor direct;

            const auto viaHost = run (*hosted, signal, rate, blockSize, 4096);
            const auto viaDirect = run (direct, signal, rate, blockSize, 4096);

            // Two silent outputs, or two untouched copies of the input, would also match exactly.
            // These first two checks rule that out before the equality is tested.
            EXPECT_GT (viaHost.getMagnitude (0, viaHost.getNumSamples()), 0.01f);
            EXPECT_GT (maxDifference (viaHost, signal), 1.0e-3f) << "the effect did nothing";
            EXPECT_EQ (maxDifference (viaHost, viaDirect), 0.0f);
        }
    }
}

TEST (Vst3HostingTest, ParametersSetThroughTheHostReachTheProcessor)
{
    const double rate = 48000.0;
    const auto signal = makeSignal (2, 24000, rate);
    juce::PluginDescription description;
    auto hosted = loadHosted (description, rate, 512);
    ASSERT_NE (hosted, nullptr);
    // `untouched` keeps its default parameters; its output shows whether the changes below are
    // audible at all.
    CNBathyraAudioProcessor direct, untouched;

    const auto before = run (untouched, signal, rate, 512, 512);

    struct Change { const char* name; float normalised; };
    // Values are normalised to 0..1, not in the parameters' own units.
    const Change changes[] = { { ParameterNames::depth, 0.25f }, { ParameterNames::mix, 0.6f }, { ParameterNames::spaceMode, 0.8f } };
    for (auto change : changes)
    {
        SCOPED_TRACE (change.name);
        auto* hostParameter = findParameter (*hosted, change.name);
        auto* directParameter = findParameter (direct, change.name);
        ASSERT_NE (hostParameter, nullptr);
        ASSERT_NE (directParameter, nullptr);
        hostParameter->setValueNotifyingHost (change.normalised);
        directParameter->setValueNotifyingHost (change.normalised);
        EXPECT_NEAR (hostParameter->getValue(), directParameter->getValue(), 1.0e-6f);
        // Equal text shows that both sides map the normalised value to the same displayed setting.
        EXPECT_EQ (hostParameter->getCurrentValueAsText(), directParameter->getCurrentValueAsText());
    }

    const auto viaHost = run (*hosted, signal, rate, 512, 512);
    const auto viaDirect = run (direct, signal, rate, 512, 512);
    EXPECT_GT (maxDifference (viaHost, before), 1.0e-3f);
    EXPECT_EQ (maxDifference (viaHost, viaDirect), 0.0f);
}

TEST (Vst3HostingTest, StateSavedThroughTheHostRestoresIntoASecondInstance)
{
    const double rate = 44100.0;
    const auto signal = makeSignal (2, 22050, rate);
    juce::PluginDescription description;
    auto first = loadHosted (description, rate, 256);
    auto second = loadHosted (description, rate, 256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    findParameter (*first, ParameterNames::depth)->setValueNotifyingHost (0.1f);
    findParameter (*first, ParameterNames::resonance)->setValueNotifyingHost (0.9f);
    findParameter (*first, ParameterNames::output)->setValueNotifyingHost (0.4f);

    // The state is taken before `first` has processed a single block, so the three changes must
    // already be in it.
    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // A default processor's output is the reference: two instances that both ignored their
    // settings would still match each other.
    CNBathyraAudioProcessor untouched;
    const auto defaultsOutput = run (untouched, signal, rate, 256, 256);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (findParameter (*second, ParameterNames::depth)->getValue(), 0.1f, 1.0e-6f);

    const auto a = run (*first, signal, rate, 256, 256);
    const auto b = run (*second, signal, rate, 256, 256);
    EXPECT_EQ (maxDifference (a, b), 0.0f);
    EXPECT_GT (maxDifference (b, defaultsOutput), 1.0e-3f);
}

// The host reads the latency and the tail through the framework's VST3 wrapper: the processor's
// own figures, following the rate and the reverb mode.
TEST (Vst3HostingTest, HostSeesTheLatencyAndTheTail)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        juce::PluginDescription description;
        auto hosted = loadHosted (description, rate, 512);
        ASSERT_NE (hosted, nullptr);
        hosted->setPlayConfigDetails (2, 2, rate, 512);
        hosted->prepareToPlay (rate, 512);
        // The wrapper tells the host of a changed latency from the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        CNBathyraAudioProcessor direct;
        direct.setPlayConfigDetails (2, 2, rate, 512);
        direct.prepareToPlay (rate, 512);
        EXPECT_EQ (hosted->getLatencySamples(), direct.getLatencySamples());
        // Equality alone would also hold if both sides reported zero.
        EXPECT_GT (hosted->getLatencySamples(), 0);

        // Dividing by 5 turns these into the normalised values 0.0 and 1.0, the two ends of the
        // parameter's range.
        for (const float mode : { 0.0f, 5.0f })
        {
            findParameter (*hosted, ParameterNames::spaceMode)->setValueNotifyingHost (mode / 5.0f);
            findParameter (direct, ParameterNames::spaceMode)->setValueNotifyingHost (mode / 5.0f);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            hosted->processBlock (buffer, midi); // the parameter reaches the plug-in with a block
            // The wrapper answers in whole samples.
            EXPECT_NEAR (hosted->getTailLengthSeconds(), direct.getTailLengthSeconds(), 1.0 / rate);
            EXPECT_GT (hosted->getTailLengthSeconds(), 4.0);
        }
    }
}
