#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

/** Steps a phase on by `increment`, `count` times, exactly as that many single steps
        next = phase + increment; if (next >= 1) next -= 1; if (phase > next) onWrap(); phase = next;
    would, in float arithmetic. Inside one binade of the phase the floats are evenly spaced, so each
    single step there adds the same amount (the increment rounded to that spacing) and a whole run
    of them is one multiplication; the steps that leave a binade or wrap, exact ties in that
    rounding, and increments outside (0, 0.5) run one by one. Costs a few dozen operations per
    binade instead of a dependent addition per step. With `before`, each step's phase before it is
    written there (`count` values): inside a run, a product each, which the compiler turns into
    vector code. */
template <class OnWrap>
inline void stepPhase (float& phase, float increment, int count, OnWrap&& onWrap, float* before = nullptr) noexcept
{
    const auto single = [&]
    {
        if (before != nullptr)
            *before++ = phase;
        float next = phase + increment;
        if (next >= 1.0f)
            next -= 1.0f;
        if (phase > next)
            onWrap();
        phase = next;
    };

    while (count > 0)
    {
        if (! (increment > 0.0f && increment < 0.5f && phase >= 0x1p-60f && phase < 1.0f))
        {
            single();
            --count;
            continue;
        }
        int exponent = 0;
        (void) std::frexp (phase, &exponent); // phase lies in [2^(exponent - 1), 2^exponent)
        const float next = phase + increment;
        const double spacing = std::ldexp (1.0, exponent - 24);
        const double added = (double) next - (double) phase; // exact
        if (! ((double) next < std::ldexp (1.0, exponent)) || 2.0 * std::abs ((double) increment - added) == spacing)
        {
            single(); // the binade's end (or a wrap), or a tie broken by the phase's last bit
            --count;
            continue;
        }
        const auto units = [spacing] (double x) { return (std::int64_t) (x / spacing); };
        const std::int64_t position = units (phase), step = units (added), last = (std::int64_t (1) << 24) - 1;
        if (step == 0)
        {
            if (before != nullptr)
                std::fill_n (before, count, phase);
            return; // the increment is lost in the rounding: the phase stays where it is
        }
        const std::int64_t run = std::min<std::int64_t> (count, (last - position) / step);
        if (before != nullptr)
        {
            // Every value below 2^24 units, so exact in float; the spacing is a power of two.
            const auto first = (std::int32_t) position, stride = (std::int32_t) step;
            const auto unit = (float) spacing;
            for (std::int32_t k = 0; k < (std::int32_t) run; ++k)
                before[k] = (float) (first + k * stride) * unit;
            before += run;
        }
        phase = (float) ((double) (position + run * step) * spacing);
        count -= (int) run;
    }
}
