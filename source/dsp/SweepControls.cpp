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
        case VectorPath::avx512: runSweepControlsAvx512 (controls, n); break;
        case VectorPath::avx2: runSweepControlsAvx2 (controls, n); break;
        case VectorPath::baseline: runSweepControlsBaseline (controls, n); break;
    }
}
