/*
 * Routes a stretch of samples to the loop for the requested vector path; the kernel is included
 * inside an unnamed namespace so this baseline copy keeps internal linkage.
 */
#include "dsp/SweepControls.h"

namespace
{
#include "dsp/SweepControlsKernel.h"
} // namespace

void runSweepControlsBaseline (SweepControls& controls, int n) noexcept { runSweep (controls, n); }

void runSweepControls (VectorPath path, SweepControls& controls, int n) noexcept
{
    switch (path)
    {
#if BATHYRA_VECTOR_PATHS
        case VectorPath::avx512: runSweepControlsAvx512 (controls, n); break;
        case VectorPath::avx2: runSweepControlsAvx2 (controls, n); break;
#else
        // Both labels fall through to the baseline call, so the outputs are still filled.
        case VectorPath::avx512:
        case VectorPath::avx2: // never chosen in this build
#endif
        case VectorPath::baseline: runSweepControlsBaseline (controls, n); break;
    }
}
