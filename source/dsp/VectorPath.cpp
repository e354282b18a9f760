/*
 * Works out which of the stages' vector loops this machine can run, asking the processor on the
 * first call and keeping the answer, and names the paths for reports.
 */
#include "dsp/VectorPath.h"

namespace
{
VectorPath detect() noexcept
{
#if BATHYRA_VECTOR_PATHS && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    // These checks include the system's support for the wider registers (XGETBV), not only the
    // processor's.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    // AVX-512 also needs AVX2 and FMA: a processor lacking one of these five features gets a
    // narrower path.
    if (avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
        && __builtin_cpu_supports ("avx512vl"))
        return VectorPath::avx512;
    if (avx2)
        return VectorPath::avx2;
#endif
    return VectorPath::baseline;
}
} // namespace

VectorPath widestVectorPath() noexcept
{
    static const VectorPath widest = detect();
    return widest;
}

const char* vectorPathName (VectorPath path) noexcept
{
    switch (path)
    {
        case VectorPath::avx512: return "avx512";
        case VectorPath::avx2: return "avx2";
        case VectorPath::baseline: break;
    }
    return "baseline";
}
