// The sweep's control loop for processors with AVX-512 (F and DQ). This file alone is built for them (see
// the build files); the chain picks it at run time only where the processor and the system support
// it. Everything here has internal linkage, so no function built for the wider vectors can stand in
// for one of the baseline build's.
#include "dsp/SweepControls.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
namespace
{
 #include "dsp/SweepControlsKernel.h"
} // namespace

void runSweepControlsAvx512 (SweepControls& controls, int n) noexcept { runSweep (controls, n); }
#else
// Built without these instructions, the chain never asks for this loop.
void runSweepControlsAvx512 (SweepControls& controls, int n) noexcept { runSweepControlsBaseline (controls, n); }
#endif
