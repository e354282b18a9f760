// The reverb tank's loops for processors with AVX2. This file alone is built for them (see the
// build files), without fused multiply-adds; SpaceReverb picks it at run time only where the
// processor and the system support it. Everything here has internal linkage, so no function built
// for the wider instructions can stand in for one of the baseline build's.
#include "dsp/SpaceReverb.h"

#include <algorithm>
#include <array>

#if defined(__AVX2__)
 #include <xmmintrin.h>

namespace
{
#include "dsp/SpaceReverbKernel.h"
} // namespace

void runSpaceTankAvx2 (SpaceReverb::TankLoop& tank, int layout, int numSteps) noexcept
{
    runTankLayout (tank, layout, numSteps);
}
#else
// Built without these instructions, the reverb never asks for this loop.
void runSpaceTankAvx2 (SpaceReverb::TankLoop&, int, int) noexcept {}
#endif
