/*
 * Puts counting versions of the C allocation functions in front of glibc's, passing each request
 * on to the matching __libc_ entry point. The switch and tally are thread-local, so other threads'
 * allocations never show up in a measurement. free stays glibc's own, which works because the
 * blocks still come from its allocator.
 */
#include "support/AllocationCounter.h"

#include <cstddef>

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

namespace allocationcounter
{
bool start() noexcept
{
    const bool was = counting;
    allocations = 0;
    counting = true;
    return was;
}

// Leaves the tally in place, so count() can still be read afterwards.
void stop() noexcept { counting = false; }
int count() noexcept { return allocations; }
} // namespace allocationcounter

#if BATHYRA_COUNT_ALLOCATIONS
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

// operator new and the framework's aligned allocations all end up here.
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
    // Counts once per call, even when the block is resized in place.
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
#endif
