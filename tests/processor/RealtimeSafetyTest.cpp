// Proves that block processing performs no heap allocation once prepared. Every allocation of the
// process goes through the replaced malloc family of support/AllocationCounter.cpp; it counts only
// while a test's audio call is running on the calling thread.
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

TEST (RealtimeSafety, ProcessBlockDoesNotAllocateAfterPrepare)
{
#if ! BATHYRA_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is replaced by the sanitizer's own allocator in this build";
#else
    {
        // The counter itself must see allocations, or the test below proves nothing.
        CountAllocations probe;
        void* (*volatile allocate) (size_t) = std::malloc;
        std::free (allocate (64));
        int* volatile q = new int[16];
        delete[] q;
        ASSERT_GE (probe.count(), 2);
    }

    const struct
    {
        int channels;
        double rate;
        int prepared;
    } setups[] = { { 2, 48000.0, 512 }, { 1, 44100.0, 64 }, { 2, 96000.0, 4096 } };

    for (const auto& setup : setups)
    {
        SCOPED_TRACE (juce::String (setup.channels) + " ch, " + juce::String (setup.rate) + " Hz, block "
                      + juce::String (setup.prepared));
        ProcessorHarness h (setup.channels, setup.rate, setup.prepared);
        // A learned controller, so that its values act on the sound on the audio thread.
        learnMapping (h.processor.midiLearnManager, 1, 74, "depth");

        juce::MidiBuffer midi;
        midi.ensureSize (256);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 3);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 20), 2 * setup.prepared + 1);

        // Blocks longer than prepared are worked through in pieces, without preparing again.
        auto buffer = makeNoise (setup.channels, 3 * setup.prepared + 5);
        for (int n : { setup.prepared, 1, 7, setup.prepared / 2 + 1, 3 * setup.prepared + 5, setup.prepared })
        {
            SCOPED_TRACE (n);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), setup.channels, 0, n);
            {
                CountAllocations counting;
                h.processor.processBlock (view, midi);
                h.set ("wet", (float) (n % 70)); // automation arriving on the audio thread
                h.processor.processBlock (view, midi);
                EXPECT_EQ (counting.count(), 0);
            }
            // Parameter changes between blocks (host automation, the host's bypass), then
            // crossfades, ramps and glides in the next.
            h.set ("on", n % 2 == 0 ? 1.0f : 0.0f);
            h.processor.getBypassParameter()->setValueNotifyingHost (n % 3 == 0 ? 1.0f : 0.0f);
            h.set ("depth", (float) (n % 100));
            h.set ("spaceMode", (float) (n % 6));
            h.set ("damp", (float) (n % 90));
            h.set ("mix", (float) (n % 100));
            h.set ("output", (float) (n % 12));
            h.set ("tone", (float) (n % 50));
            h.set ("preDelay", (float) (n % 250));
            h.set ("wavesSpread", (float) (n % 100));
        }
    }
#endif
}

// Going idle (the look at every memory, the clearing), idle blocks with settings moving, and waking
// again, through the processor as a host drives it, for the chain's every vector path.
TEST (RealtimeSafety, IdlingAndWakingDoNotAllocate)
{
#if ! BATHYRA_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is replaced by the sanitizer's own allocator in this build";
#else
    for (const auto path : { VectorPath::baseline, VectorPath::avx2, VectorPath::avx512 })
    {
        ProcessorHarness h (2, 48000.0, 512);
        h.processor.effectChain.setVectorPathLimit (path);
        h.processor.prepareToPlay (48000.0, 512);
        if (h.processor.effectChain.vectorPath() != path)
            continue; // not run by this processor
        SCOPED_TRACE (vectorPathName (path));
        h.set ("spaceMode", 0.0f);

        juce::MidiBuffer midi;
        auto sound = makeNoise (2, 512, 0.5f);
        juce::AudioBuffer<float> silence (2, 512);
        bool wentIdle = false;
        CountAllocations counting;
        for (int block = 0; block < 32 * 94; ++block)
        {
            silence.clear();
            auto& buffer = block < 20 || block == 32 * 94 - 5 ? sound : silence;
            h.processor.processBlock (buffer, midi);
            wentIdle = wentIdle || h.processor.effectChain.isIdle();
            if (block % 97 == 0)
                h.set ("wet", (float) (block % 60)); // automation while idle
        }
        EXPECT_EQ (counting.count(), 0);
        EXPECT_TRUE (wentIdle);
    }
#endif
}
