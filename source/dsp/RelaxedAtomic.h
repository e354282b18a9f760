#pragma once

#include <atomic>

// A value written and read whole from different threads without ordering guarantees:
// parameter pushes store it, the audio thread picks it up at its next read.
template <typename T>
class RelaxedAtomic
{
public:
    static_assert (std::atomic<T>::is_always_lock_free);

    constexpr RelaxedAtomic (T initial) noexcept : value (initial) {}

    RelaxedAtomic& operator= (T newValue) noexcept
    {
        value.store (newValue, std::memory_order_relaxed);
        return *this;
    }

    operator T() const noexcept { return value.load (std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};
