#pragma once

#include <juce_graphics/juce_graphics.h>

// Pixel work behind the editor's cached pictures. The framework's transformed image drawing
// computes every destination pixel from scratch (about 20 ns a pixel when enlarging), which made
// the skin's soft shadows and glow, stretched to many times their stored size, the largest cost of
// a repaint. These give the same pixels for a fraction of that, into opaque (RGB) images.
namespace SkinDrawing
{
// Draws `picture` stretched so that the whole picture covers `placement` (in `target`'s pixels),
// blended over what `target` holds, changing only pixels inside `clip`. The arithmetic is the
// framework's medium-quality image drawing (bilinear weights in 1/256 steps, samples beyond the
// picture's edges clamped to them, pixels the picture covers only partly blended by coverage),
// reorganised so that each source row is resampled once instead of once per destination row.
// With `targetIsBlack` (true of the clip's pixels) they are written rather than blended: the same
// result, sooner.
void drawStretched (juce::Image& target, const juce::Image& picture, juce::Rectangle<float> placement,
                    juce::Rectangle<int> clip, bool targetIsBlack = false);

// The smallest rectangle of `within` (picture pixels) holding every pixel that is not fully
// transparent; empty when all of it is.
juce::Rectangle<int> visibleBounds (const juce::Image& picture, juce::Rectangle<int> within);

// The pixels of a target that a drawStretched of `picture` at `placement` can change when only
// the picture's `sourceArea` is visible.
juce::Rectangle<int> affectedPixels (const juce::Image& picture, juce::Rectangle<float> placement,
                                     juce::Rectangle<int> sourceArea);

// target := base + light * amount / 256 in every channel, saturating, inside `area` (which lies in
// all three images; `light` is placed at `lightOrigin` of the others). Light adds to what is
// there instead of covering it, so the picture keeps its contrast.
void addLight (juce::Image& target, const juce::Image& base, const juce::Image& light, juce::Point<int> lightOrigin,
               int amount, juce::Rectangle<int> area);

// target := base inside `area`.
void copyPixels (juce::Image& target, const juce::Image& base, juce::Rectangle<int> area);

// The largest colour channel (alpha left out) of `picture` inside `area`.
int brightestColour (const juce::Image& picture, juce::Rectangle<int> area);
} // namespace SkinDrawing
