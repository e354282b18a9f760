/*
 * Makes a typeface from the embedded font's bytes; a resource without data or size gives null.
 */
#include "editor/EmbeddedFont.h"

#include "state/FactoryPresets.h"

juce::Typeface::Ptr makeEmbeddedTypeface ()
{
    const auto file = findEmbeddedResource ("DMSans-Regular.ttf");
    if (file.data == nullptr || file.size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (file.data, (size_t)file.size);
}
