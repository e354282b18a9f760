// Proves that block processing performs no heap allocation once prepared. Every allocation of the
// process goes through the replaced malloc family below; it counts only while a test's audio call
// is running on the calling thread.
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define BATHYRA_COUNT_ALLOCATIONS 1

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool countingAllocations = false;
std::atomic<int> allocationCount { 0 };

inline void noteAllocation()
{
    if (countingAllocations)
        ++allocationCount;
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}
void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}
void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}
void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12;
}
void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
}

namespace
{
struct CountAllocations
{
    CountAllocations()
    {
        allocationCount = 0;
        countingAllocations = true;
    }
    ~CountAllocations() { countingAllocations = false; }
    int count() const { return allocationCount.load(); }
};
} // namespace
#endif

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
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 3);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);

        auto buffer = makeNoise (setup.channels, setup.prepared);
        for (int n : { setup.prepared, 1, 7, setup.prepared / 2 + 1, setup.prepared })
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
            // Parameter changes between blocks (host automation), then a crossfade in the next.
            h.set ("on", n % 2 == 0 ? 1.0f : 0.0f);
            h.set ("depth", (float) (n % 100));
            h.set ("spaceMode", (float) (n % 6));
            h.set ("damp", (float) (n % 90));
        }
    }
#endif
}
