// Hosted processing as a host drives it: automation between and during blocks and MIDI-learned
// controllers in the block's MIDI. In the RealtimeSanitizer build the marked audio entry points
// report any allocation, lock or system call they make; in every build the results are checked.
#include "editor/PluginEditor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define BATHYRA_RTSAN_ACTIVE 1
 #endif
#endif

#if BATHYRA_RTSAN_ACTIVE
// The sanitizer's own entry points, which the compiler calls around every BATHYRA_REALTIME function.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace
{
constexpr int mappedChannel = 3;
constexpr int mappedController = 21;

class HostedProcessing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& learn = h.processor.midiLearnManager;
        learn.startLearning();
        juce::MidiBuffer capture;
        capture.addEvent (juce::MidiMessage::controllerEvent (mappedChannel, mappedController, 0), 0);
        learn.processMidi (capture);
        learn.timerCallback();
        learn.assignLearnedController ("depth");
        learn.stopLearning();
        ASSERT_EQ (learn.getMappings().size(), 1u);

        // Room for a block's worth of events, so that adding them never allocates mid-test.
        midi.ensureSize (4096);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *h.processor.parameters.getParameter (id); }

    ProcessorHarness h { 2, 48000.0, 512, CNBathyraAudioProcessorEditor::create };
    juce::MidiBuffer midi;
};
} // namespace

#if BATHYRA_RTSAN_ACTIVE
// The checks below mean something only if a marked function really is watched.
TEST (RealtimeSanitizerBuild, ReportsAnAllocationInAMarkedFunction)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    auto allocate = [] (size_t n) BATHYRA_REALTIME {
        void* volatile p = std::malloc (n);
        std::free (p);
    };
    EXPECT_DEATH (allocate (32), "RealtimeSanitizer");
}
#endif

TEST_F (HostedProcessing, AutomationBetweenAndWithinBlocksKeepsOutputFinite)
{
    const char* automated[] = { "wet", "depth", "resonance", "spaceMode", "wavesMode", "on", "lfoRate", "mix" };
    auto input = makeNoise (2, 512 * 40, 0.7f);
    juce::Random random (3);

    for (int start = 0, b = 0; start < input.getNumSamples(); start += 512, ++b)
    {
        // A host splitting its block at automation points: values change between the pieces.
        int offset = 0;
        for (int piece : { 100, 1, 283, 128 })
        {
            auto& p = parameter (automated[(size_t) (b + offset) % std::size (automated)]);
            p.setValueNotifyingHost (random.nextFloat());
            juce::AudioBuffer<float> view (input.getArrayOfWritePointers(), 2, start + offset, piece);
            h.processor.processBlock (view, midi);
            offset += piece;
        }
    }

    EXPECT_TRUE (allFinite (input));
    EXPECT_GT (input.getMagnitude (0, input.getNumSamples()), 0.0f);
}

TEST_F (HostedProcessing, AutomationFromAnotherThreadDuringProcessing)
{
    std::atomic<bool> running { true };
    std::atomic<int> changes { 0 };
    std::thread automation ([&] {
        juce::Random random (11);
        const char* ids[] = { "depth", "spaceMode", "damp", "wavesFeedback", "slope", "output" };
        while (running.load())
        {
            parameter (ids[(size_t) random.nextInt ((int) std::size (ids))]).setValueNotifyingHost (random.nextFloat());
            ++changes;
            std::this_thread::yield();
        }
    });

    auto buffer = makeNoise (2, 512, 0.5f);
    bool finite = true;
    // Until the other thread has made enough changes that they certainly overlapped blocks.
    for (int block = 0; block < 200 || changes.load() < 200; ++block)
    {
        h.processor.processBlock (buffer, midi);
        finite = finite && allFinite (buffer);
        if (! finite)
            break;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, std::sin ((float) (block * 512 + i) * 0.03f) * 0.5f);
    }
    running = false;
    automation.join();

    EXPECT_TRUE (finite);
    EXPECT_GE (changes.load(), 200);
}

TEST_F (HostedProcessing, MidiLearnedControllerInTheBlockMovesItsParameter)
{
    struct Case
    {
        int value;
        int channel;
        int controller;
        bool reaches;
    };
    const Case cases[] = {
        { 127, mappedChannel, mappedController, true },
        { 0, mappedChannel, mappedController, true },
        { 90, mappedChannel, mappedController, true },
        { 30, mappedChannel + 1, mappedController, false }, // same controller, other channel
        { 30, mappedChannel, mappedController + 1, false },
    };

    auto buffer = makeNoise (2, 512, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channel) + "/" + juce::String (c.controller) + " = " + juce::String (c.value));
        const float before = parameter ("depth").getValue();

        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (c.channel, c.controller, c.value), 17);
        h.processor.processBlock (buffer, midi);
        h.processor.midiLearnManager.timerCallback(); // the message thread's turn

        // The controller's value as a fraction of its range, snapped to the parameter's steps.
        auto& depth = parameter ("depth");
        const float sent = depth.convertTo0to1 (depth.convertFrom0to1 ((float) c.value / 127.0f));
        if (c.reaches)
            EXPECT_FLOAT_EQ (depth.getValue(), sent);
        else
            EXPECT_EQ (parameter ("depth").getValue(), before);

        // The next block runs with the new value.
        h.processor.processBlock (buffer, midi);
        EXPECT_TRUE (allFinite (buffer));
    }
}

// The framework tells the plug-in's state about a parameter change on the thread that made it:
// the audio thread when a host automates. The notification itself takes the framework's listener
// locks (AudioProcessorParameter::sendValueChangedMessageToListeners), which no plug-in can avoid,
// so only our part of that path, the listener (and the processor's push it calls), is called
// inside the watched scope.
TEST_F (HostedProcessing, ParameterListenerIsRealtimeSafe)
{
    // The framework passes the parameter's own ID string.
    juce::AudioProcessorValueTreeState::Listener& listener = h.processor.pluginState;
    auto notify = [&listener] (const juce::String& id, float value) BATHYRA_REALTIME { listener.parameterChanged (id, value); };

    juce::Random random (5);
    for (const auto* id : allParameterIds)
    {
        SCOPED_TRACE (id);
        auto& p = parameter (id);
        const float v = random.nextFloat();
        p.setValueNotifyingHost (v);
        notify (p.paramID, p.convertFrom0to1 (v));
    }

    // The chain plays the values the listener kept, from the next block on.
    auto buffer = makeNoise (2, 512, 0.5f);
    h.processor.processBlock (buffer, midi);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_FLOAT_EQ (h.processor.effectChain.getSettings().wet, parameter ("wet").convertFrom0to1 (parameter ("wet").getValue()));
}

namespace
{
// Marks the parameter listeners registered between two of these as audio-thread code. The
// framework calls a parameter's listeners newest first, under its own listener lock (which no
// plug-in can avoid and which is therefore left out): the opener is registered after everything
// it watches, the closer before.
struct RealtimeScopeListener : juce::AudioProcessorParameter::Listener
{
    explicit RealtimeScopeListener (bool opensTheScope) : opens (opensTheScope) {}

    void parameterValueChanged (int, float) override
    {
#if BATHYRA_RTSAN_ACTIVE
        if (opens)
            __rtsan_realtime_enter();
        else
            __rtsan_realtime_exit();
#endif
        ++calls;
    }
    void parameterGestureChanged (int, bool) override {}

    const bool opens;
    std::atomic<int> calls { 0 };
};
} // namespace

// With the editor open, the host automates every parameter from the audio thread between and
// during blocks while the message thread runs the editor's timer. Whatever the editor hangs on the
// parameters is watched; processing is watched as everywhere here.
TEST_F (HostedProcessing, AutomationWithTheEditorOpenRunsNoEditorCodeOnTheAudioThread)
{
    auto& parameters = h.processor.getParameters();
    RealtimeScopeListener closer (false), opener (true);
    for (auto* p : parameters)
        p->addListener (&closer);

    std::unique_ptr<juce::AudioProcessorEditor> editor (h.processor.createEditor());
    ASSERT_NE (editor, nullptr);
    for (auto* p : parameters)
        p->addListener (&opener);

    std::atomic<bool> finished { false };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        const auto input = makeNoise (2, 512, 0.5f);
        auto buffer = input;
        juce::Random random (23);
        for (int block = 0; block < 300; ++block)
        {
            for (auto* p : parameters)
                p->setValueNotifyingHost (random.nextFloat());
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, 0, 512);
            h.processor.processBlock (buffer, midi);
            if (! allFinite (buffer))
                finite = false;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        finished = true;
    });
    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    audio.join();

    for (auto* p : parameters)
    {
        p->removeListener (&opener);
        p->removeListener (&closer);
    }
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (opener.calls.load(), closer.calls.load());
    EXPECT_EQ (opener.calls.load(), 300 * parameters.size());

    // The editor shows the last automated values once its timer has run.
    auto* ours = dynamic_cast<CNBathyraAudioProcessorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    ours->timerCallback();
    for (int i = 0; i < EditorLayout::numControls; ++i)
    {
        const auto& spec = EditorLayout::controlSpecs[(size_t) i];
        SCOPED_TRACE (spec.parameterID);
        auto& slider = ours->getSlider (i);
        EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), parameter (spec.parameterID).getValue(), 1.0e-5);
    }
    h.processor.editorBeingDeleted (editor.get());
}

// Blocks longer than prepared, the host's bypass, and settings moving while ramps, glides and
// crossfades run: all on the audio thread. A learned value reaches the sound in its own block.
TEST_F (HostedProcessing, LongBlocksBypassAndMovingSettingsStayRealtimeSafe)
{
    auto input = makeNoise (2, 3 * 512 + 7, 0.5f);
    juce::Random random (8);
    for (int round = 0; round < 12; ++round)
    {
        const char* moving[] = { "mix", "output", "input", "wet", "tone", "preDelay", "wavesSpread", "depth" };
        for (const auto* id : moving)
            parameter (id).setValueNotifyingHost (random.nextFloat());
        h.processor.getBypassParameter()->setValueNotifyingHost (round % 4 == 1 ? 1.0f : 0.0f);

        const int value = (round * 29) % 128;
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (mappedChannel, mappedController, value), 1100);
        h.processor.processBlock (input, midi);
        EXPECT_TRUE (allFinite (input));

        auto& depth = parameter ("depth");
        const float expected = depth.convertFrom0to1 ((float) value / 127.0f);
        EXPECT_NEAR (h.processor.effectChain.getSettings().baseCutoff, 14000.0f * std::pow (0.0014285714f, expected * 0.01f), 0.01f);
        h.processor.midiLearnManager.timerCallback();
    }
}
