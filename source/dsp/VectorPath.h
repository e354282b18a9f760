#pragma once

// BATHYRA_VECTOR_PATHS (the build option of that name; 1 unless the build says 0): the stages' x86
// vector loops, SSE2 in the baseline loops and the AVX2 and AVX-512 files chosen at run time. At 0
// the stages build their portable loops only, as for a processor without those instructions, and
// the run-time choice offers the baseline alone. BATHYRA_SSE2 says whether the SSE2 forms are built.
#ifndef BATHYRA_VECTOR_PATHS
 #define BATHYRA_VECTOR_PATHS 1
#endif
#if BATHYRA_VECTOR_PATHS && (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64))
 #define BATHYRA_SSE2 1
#else
 #define BATHYRA_SSE2 0
#endif

/** The instruction sets the fixed stages have loops for, from the baseline that
    every x86-64 processor runs to the widest. Each stage picks the widest one the
    processor and the system support, no wider than a limit the caller may set
    (tests and benchmarks compare the paths that way). */
enum class VectorPath
{
    baseline, // 128-bit vectors (SSE2)
    avx2,     // 256-bit vectors with fused multiply-add (AVX2 + FMA)
    avx512    // 512-bit vectors with fused multiply-add (AVX-512 F + DQ + VL)
};

/** The widest path this processor and system run, checked once. */
VectorPath widestVectorPath() noexcept;

/** The widest path that this machine runs and that is no wider than `limit`. */
inline VectorPath chooseVectorPath (VectorPath limit) noexcept
{
    const auto widest = widestVectorPath();
    return static_cast<int> (limit) < static_cast<int> (widest) ? limit : widest;
}

/** Short name for reports: "baseline", "avx2", "avx512". */
const char* vectorPathName (VectorPath path) noexcept;
