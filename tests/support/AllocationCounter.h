#pragma once

// Counts the heap allocations a thread makes while a CountAllocations lives on it. An executable
// that links support/AllocationCounter.cpp replaces the malloc family with counting versions;
// shared objects loaded into it (a plug-in module) allocate through the same symbols, so their
// allocations are seen too. Sanitizer builds bring their own allocator, so nothing is replaced
// there and BATHYRA_COUNT_ALLOCATIONS is 0.

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define BATHYRA_SANITIZED_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define BATHYRA_SANITIZED_ALLOCATOR 1
#endif

#if defined(BATHYRA_SANITIZED_ALLOCATOR)
 #define BATHYRA_COUNT_ALLOCATIONS 0
#else
 #define BATHYRA_COUNT_ALLOCATIONS 1
#endif

namespace allocationcounter
{
// Starts counting on the calling thread from zero; returns the previous state.
bool start() noexcept;
void stop() noexcept;
// Allocations counted on the calling thread since the last start().
int count() noexcept;
} // namespace allocationcounter

struct CountAllocations
{
    CountAllocations() noexcept { allocationcounter::start(); }
    ~CountAllocations() { allocationcounter::stop(); }
    int count() const noexcept { return allocationcounter::count(); }

    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;
};
