#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's one typeface, DM Sans Regular, made from the font embedded in the plug-in, so that
// text looks the same whichever fonts a machine has installed. Null when the font is missing.
juce::Typeface::Ptr makeEmbeddedTypeface ();
