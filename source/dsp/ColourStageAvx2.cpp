// The colour stage's loop for processors with AVX2 and FMA. This file alone is built for them
// (see the build files); ColourStage picks it at run time only where the processor and the system
// support it. Everything here has internal linkage, so no function built for the wider vectors can
// stand in for one of the baseline build's.
#include "dsp/ColourStage.h"
#include "dsp/ColourStageDesign.h"

#if defined(__AVX2__) && defined(__FMA__)
 #include <immintrin.h>

namespace
{
#include "dsp/ColourStageKernel.h"
} // namespace

void runColourAvx2 (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept
{
    runColour<WideSums> (core, left, right, numSamples);
}
#else
// Built without these instructions, the stage never asks for this loop.
void runColourAvx2 (ColourStage::Core& core, double* left, double* right, int numSamples) noexcept
{
    runColourBaseline (core, left, right, numSamples);
}
#endif
