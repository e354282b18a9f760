#pragma once

// Four floats side by side, for the recursive filters that run two channels (or two channels of
// two filters) at once: every lane takes exactly the operations the scalar code would, so the
// results are the scalar ones bit for bit. SSE on x86-64 (every such processor has it), plain
// floats elsewhere (and in a build without the vector loops).
#include "dsp/VectorPath.h"

#if BATHYRA_SSE2
 #include <emmintrin.h>

struct FourLanes
{
    __m128 v;

    static FourLanes of (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    static FourLanes all (float a) noexcept { return { _mm_set1_ps (a) }; }
    // { a, b, 0, 0 }
    static FourLanes pair (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }

    // { low[0], low[1], high[0], high[1] } and { low[0], low[1], high[2], high[3] }
    static FourLanes joinLow (FourLanes low, FourLanes high) noexcept { return { _mm_movelh_ps (low.v, high.v) }; }
    static FourLanes lowThenHigh (FourLanes low, FourLanes high) noexcept
    {
        return { _mm_shuffle_ps (low.v, high.v, _MM_SHUFFLE (3, 2, 1, 0)) };
    }
    // { 0, 0, x[2], x[3] } moved down: { x[2], x[3], 0, 0 }
    FourLanes upperPair() const noexcept { return { _mm_movehl_ps (_mm_setzero_ps(), v) }; }

    float lane0() const noexcept { return _mm_cvtss_f32 (v); }
    float lane1() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
    float lane2() const noexcept { return _mm_cvtss_f32 (_mm_movehl_ps (v, v)); }
    float lane3() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3))); }
};

inline FourLanes operator+ (FourLanes a, FourLanes b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline FourLanes operator- (FourLanes a, FourLanes b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline FourLanes operator* (FourLanes a, FourLanes b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
#else
struct FourLanes
{
    float v[4];

    static FourLanes of (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static FourLanes all (float a) noexcept { return { { a, a, a, a } }; }
    static FourLanes pair (float a, float b) noexcept { return { { a, b, 0.0f, 0.0f } }; }
    static FourLanes joinLow (FourLanes low, FourLanes high) noexcept { return { { low.v[0], low.v[1], high.v[0], high.v[1] } }; }
    static FourLanes lowThenHigh (FourLanes low, FourLanes high) noexcept { return { { low.v[0], low.v[1], high.v[2], high.v[3] } }; }
    FourLanes upperPair() const noexcept { return { { v[2], v[3], 0.0f, 0.0f } }; }

    float lane0() const noexcept { return v[0]; }
    float lane1() const noexcept { return v[1]; }
    float lane2() const noexcept { return v[2]; }
    float lane3() const noexcept { return v[3]; }
};

inline FourLanes operator+ (FourLanes a, FourLanes b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
inline FourLanes operator- (FourLanes a, FourLanes b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
inline FourLanes operator* (FourLanes a, FourLanes b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
#endif
