// The output saturator's stereo loop for processors with AVX-512 (F, DQ and VL). This file alone is built
// for them (see the build files); OutputSaturator picks it at run time only where the processor and
// the system support it. Everything here has internal linkage, so no function built for the wider
// vectors can stand in for one of the baseline build's.
#include "dsp/OutputSaturator.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
 #include <immintrin.h>

namespace
{
#include "dsp/OutputSaturatorKernel.h"
} // namespace

void runSaturatorAvx512 (OutputSaturator::Core& core, float* left, float* right, int numSamples) noexcept
{
    runSaturatorWide (core, PlainInput { left, right }, left, right, numSamples);
}

void runFedSaturatorAvx512 (OutputSaturator::Core& core, OutputSaturator::Feed& feed, float* left, float* right,
                       int numSamples) noexcept
{
    runSaturatorWide (core, FedInput (feed), left, right, numSamples);
}
#else
// Built without these instructions, the stage never asks for this loop.
void runSaturatorAvx512 (OutputSaturator::Core&, float*, float*, int) noexcept {}
void runFedSaturatorAvx512 (OutputSaturator::Core&, OutputSaturator::Feed&, float*, float*, int) noexcept {}
#endif
