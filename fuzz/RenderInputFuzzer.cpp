/*
 * Hands each libFuzzer input to the render input check through runCheck.
 */
#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return fuzzchecks::runCheck (fuzzchecks::checkRenderInput, data, size);
}
