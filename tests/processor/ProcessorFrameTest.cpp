#include "state/FactoryPresets.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
constexpr float halfPi = 1.5707964f;
}

// Off, the output is the input, delayed by the latency the processor reports (so that the host
// lines it up), whatever the gains and the mix.
TEST (ProcessorFrame, OffPassesTheInputUnchangedWhateverTheGainsAndMix)
{
    ProcessorHarness h;
    h.set ("on", 0.0f);
    h.set ("input", 12.0f);
    h.set ("mix", 37.0f);
    h.set ("output", -9.0f);
    h.processor.prepareToPlay (48000.0, 512); // snap the crossfade to off

    const auto input = makeNoise (2, 4096);
    const auto output = h.run (input);
    ASSERT_GT (h.processor.getLatencySamples(), 0);
    EXPECT_EQ (maxAbsDifference (delayedBy (input, h.processor.getLatencySamples()), output), 0.0f);
}

TEST (ProcessorFrame, SwitchingOffCrossfadesWithTheSineCosineLawOver576SamplesAt48k)
{
    // With the input gain at -24 dB (silence into the chain and the dry/wet mix) only the
    // cosine-weighted untouched input remains; at +6.02 dB with mix 0 the sine-weighted part is
    // twice the input on top of it.
    auto runSwitchOff = [] (float inputDecibels) {
        ProcessorHarness h (2, 48000.0, 1024);
        h.set ("mix", 0.0f);
        h.set ("input", inputDecibels);
        auto block = makeConstant (2, 1024, 0.5f);
        h.processBlock (block);
        h.set ("on", 0.0f);
        block = makeConstant (2, 1024, 0.5f);
        h.processBlock (block);
        return block;
    };

    const auto cosinePart = runSwitchOff (-24.0f);
    const auto both = runSwitchOff (6.02f);
    const float gain = std::pow (10.0f, 0.05f * 6.02f);

    for (int i = 0; i < 1024; ++i)
    {
        SCOPED_TRACE (i);
        const float v = i < 576 ? 1.0f - (float) (i + 1) / 576.0f : 0.0f;
        EXPECT_NEAR (cosinePart.getSample (0, i), 0.5f * std::cos (v * halfPi), 2e-6f);
        EXPECT_NEAR ((both.getSample (1, i) - cosinePart.getSample (1, i)) / (0.5f * gain), std::sin (v * halfPi), 2e-5f);
    }
    EXPECT_EQ (cosinePart.getSample (0, 575), 0.5f); // the fade has reached the dry signal
}

TEST (ProcessorFrame, InputAndOutputGainsAndTheirSilentEnd)
{
    const struct
    {
        float input, output, expectedGain;
    } cases[] = {
        { -24.0f, 0.0f, 0.0f },
        { -23.99f, 0.0f, std::pow (10.0f, -1.1995f) },
        { 6.0f, 0.0f, std::pow (10.0f, 0.3f) },
        { 0.0f, -24.0f, 0.0f },
        { 3.0f, -9.0f, std::pow (10.0f, 0.15f) * std::pow (10.0f, -0.45f) },
    };
    const auto input = makeNoise (2, 2048);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " dB in, " + juce::String (c.output) + " dB out");
        ProcessorHarness h;
        h.set ("mix", 0.0f);
        h.set ("input", c.input);
        h.set ("output", c.output);
        const auto output = h.run (input);
        const auto dry = delayedBy (input, h.processor.getLatencySamples());
        for (int i = 0; i < 2048; i += 37)
            EXPECT_NEAR (output.getSample (0, i), dry.getSample (0, i) * c.expectedGain, 1e-5f);
    }
}

TEST (ProcessorFrame, MixBlendsProcessedAndInputLinearly)
{
    const auto input = makeNoise (2, 4096, 0.3f);
    auto render = [&input] (float mix) {
        ProcessorHarness h;
        h.set ("mix", mix);
        h.set ("input", 2.0f);
        return h.run (input);
    };
    const auto dry = render (0.0f);
    const auto wet = render (100.0f);
    const auto blend = render (37.0f);

    EXPECT_GT (maxAbsDifference (dry, wet), 0.01f); // the chain really changes the sound
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (blend.getSample (ch, i), 0.37f * wet.getSample (ch, i) + 0.63f * dry.getSample (ch, i), 1e-5f);
}

// A block longer than prepared is worked through in prepared-size pieces: no re-prepare (the
// reverb keeps ringing, a switch fades as usual), and the output is what the same audio and MIDI
// give in prepared-size blocks, whatever changes on the way.
TEST (ProcessorFrame, LongerBlocksGiveWhatPreparedSizeBlocksGive)
{
    const auto input = makeNoise (2, 6000, 0.5f, 99);
    const auto configure = [] (ProcessorHarness& h)
    {
        h.set ("mix", 70.0f);
        h.set ("wet", 80.0f);
        learnMapping (h.processor.midiLearnManager, 1, 74, "depth");
    };
    // Between blocks: `on` switched off at 2000 and back on at 4000 (inside a long block); a
    // controller moves depth at 1300 and 3100.
    const auto render = [&] (ProcessorHarness& h, const std::vector<int>& blocks)
    {
        juce::AudioBuffer<float> output (input);
        int start = 0;
        for (size_t k = 0; start < output.getNumSamples(); ++k)
        {
            const int n = std::min (blocks[k % blocks.size()], output.getNumSamples() - start);
            if (start == 2000)
                h.set ("on", 0.0f);
            if (start == 4000)
                h.set ("on", 1.0f);
            juce::MidiBuffer midi;
            for (const auto& [at, value] : { std::pair { 1300, 20 }, std::pair { 3100, 110 } })
                if (at >= start && at < start + n)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, value), at - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
            h.processor.processBlock (view, midi);
            start += n;
        }
        return output;
    };

    ProcessorHarness prepared (2, 48000.0, 250), longer (2, 48000.0, 250);
    configure (prepared);
    configure (longer);
    const auto expected = render (prepared, { 250 });
    const auto actual = render (longer, { 2000, 1000, 1000, 2000 });
    EXPECT_EQ (maxAbsDifference (expected, actual), 0.0f);
    EXPECT_GT (maxAbsDifference (expected, input), 0.01f);
    // The switch faded over 12 ms inside the long block: no jump onto the dry signal.
    EXPECT_LT (largestStep (actual, 0, 2000, 2700), 2.0f * largestStep (input, 0, 0, 6000));
}

namespace
{
// Accepts mono in, stereo out so that the frame's handling of outputs without an input shows.
struct MonoToStereoProcessor : CNBathyraAudioProcessor
{
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
               && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }
};
} // namespace

TEST (ProcessorFrame, OutputChannelsWithoutAnInputAreClearedBeforeProcessing)
{
    MonoToStereoProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    // Switched off, the output is the frame's dry copy: the input with those channels cleared.
    auto* on = processor.parameters.getParameter ("on");
    on->setValueNotifyingHost (0.0f);
    processor.prepareToPlay (48000.0, 256);

    auto buffer = makeNoise (2, 256, 0.2f);
    const auto input = buffer;
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.9f, 256); // stale data in the output-only channel
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f);
    const auto dry = delayedBy (input, processor.getLatencySamples());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (0, i), dry.getSample (0, i));
}

TEST (ProcessorFrame, PeakLevelDecaysPerBlockAndIsClamped)
{
    ProcessorHarness h;
    h.set ("on", 0.0f);
    h.processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (h.processor.getOutputPeakLevel(), 0.0f);

    // Off, the output is the input delayed by the latency: a full-scale block, then silence that
    // first brings out the rest of it.
    const int latency = h.processor.getLatencySamples();
    auto full = makeConstant (2, 512, 1.0f);
    h.processBlock (full);
    EXPECT_FLOAT_EQ (h.processor.getOutputPeakLevel(), 1.0f);
    auto flush = makeConstant (2, latency, 0.0f);
    h.processBlock (flush);
    EXPECT_FLOAT_EQ (h.processor.getOutputPeakLevel(), 1.0f);

    auto silence = makeConstant (2, 100, 0.0f); // the decay is per block, whatever its length
    h.processBlock (silence);
    EXPECT_FLOAT_EQ (h.processor.getOutputPeakLevel(), 0.85f);
    silence = makeConstant (2, 7, 0.0f);
    h.processBlock (silence);
    EXPECT_FLOAT_EQ (h.processor.getOutputPeakLevel(), 0.7225f);

    auto hot = makeConstant (2, latency + 64, 0.0f);
    hot.setSample (1, 10, 1.5f);
    h.processBlock (hot);
    EXPECT_FLOAT_EQ (h.processor.getOutputPeakLevel(), 1.0f);
}

TEST (ProcessorFrame, BusLayoutsMonoAndStereoOnly)
{
    CNBathyraAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },         { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },      { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false }, { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (ProcessorFrame, HostFacingAnswers)
{
    CNBathyraAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Bathyra");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");

    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

// The plug-in's entry point gives its processors the editor; a processor made without an editor
// factory, as headless programs make it, offers none.
TEST (ProcessorFrame, HasTheEditorItsFactoryMakes)
{
    CNBathyraAudioProcessor headless;
    EXPECT_FALSE (headless.hasEditor());
    EXPECT_EQ (headless.createEditor(), nullptr);

    CNBathyraAudioProcessor withEditor ([] (CNBathyraAudioProcessor& p) -> juce::AudioProcessorEditor* {
        return new juce::GenericAudioProcessorEditor (p);
    });
    EXPECT_TRUE (withEditor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (withEditor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &withEditor);
    withEditor.editorBeingDeleted (editor.get());
}

namespace
{
// The settings the chain plays once the processor has run a block.
const EffectSettings& chainSettingsAfterABlock (CNBathyraAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return processor.effectChain.getSettings();
}
} // namespace

// A preset reaches the chain through the parameters, as every other change does.
TEST (ProcessorFrame, AppliedPresetsReachTheChainSettings)
{
    CNBathyraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    applyPresetXml (processor.parameters, readPresetDocument (findEmbeddedResource ("005_Bathyras_Lair.bthy")));
    const auto& chain = chainSettingsAfterABlock (processor);
    EXPECT_EQ (chain.tone, -40.0f);
    EXPECT_EQ (chain.wavesFeedback, 70.0f);
    EXPECT_EQ (chain.lfoShape, 4);
    EXPECT_EQ (chain.spaceMode, 4);
}

TEST (ProcessorFrame, ParameterChangesReachTheChainSettings)
{
    CNBathyraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    auto set = [&processor] (const char* id, float value) {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        chainSettingsAfterABlock (processor);
    };
    const auto& chain = processor.effectChain.getSettings();

    set ("depth", 0.0f);
    EXPECT_FLOAT_EQ (chain.baseCutoff, 14000.0f);
    set ("depth", 100.0f);
    EXPECT_NEAR (chain.baseCutoff, 20.0f, 1e-3f);
    set ("depth", 80.0f);
    EXPECT_NEAR (chain.baseCutoff, 74.1f, 0.05f);

    set ("spaceMode", 5.0f);
    EXPECT_EQ (chain.spaceMode, 5);
    set ("tone", -42.5f);
    EXPECT_FLOAT_EQ (chain.tone, -42.5f);
    set ("wavesRate", 3.3f);
    EXPECT_NEAR (chain.wavesRate, 3.3f, 1e-6f);
}
