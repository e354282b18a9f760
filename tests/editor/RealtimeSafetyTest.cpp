// Proves that block processing performs no heap allocation once prepared. Every allocation of the
// process goes through the replaced malloc family of support/AllocationCounter.cpp; it counts only
// while a test's audio call is running on the calling thread.
#include "editor/PluginEditor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// With the editor open, host automation on the audio thread reaches no editor code: the editor
// reads the parameters on its own timer. Controls that listened to the parameters would post a
// message to the message thread for each change, which takes a lock and grows the message queue.
TEST (RealtimeSafety, AutomationWithTheEditorOpenDoesNotAllocate)
{
#if ! BATHYRA_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is replaced by the sanitizer's own allocator in this build";
#else
    ProcessorHarness h (2, 48000.0, 512, CNBathyraAudioProcessorEditor::create);
    std::unique_ptr<juce::AudioProcessorEditor> editor (h.processor.createEditor());
    ASSERT_NE (editor, nullptr);

    std::atomic<int> allocations { -1 };
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        auto buffer = makeNoise (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (9);
        int counted = 0;
        for (int block = 0; block < 200; ++block)
        {
            CountAllocations counting;
            for (auto* p : h.processor.getParameters())
                p->setValueNotifyingHost (random.nextFloat());
            h.processor.processBlock (buffer, midi);
            counted += counting.count();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        allocations = counted;
        finished = true;
    });
    // The message thread runs meanwhile, as in a host: the editor's timer reads the values.
    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    audio.join();
    EXPECT_EQ (allocations.load(), 0);

    h.processor.editorBeingDeleted (editor.get());
#endif
}
