#pragma once

#include "editor/SkinImages.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

/*  The editor's picture, kept at the window's size so that a repaint copies pixels instead of
    resampling the skin. The scene (background, shadows and every control's current frame) is
    redrawn only where something changed; the glow is resampled once per size and added onto the
    scene as light, so it brightens without veiling what lies beneath. All images are opaque and
    hold the window's pixels times the display's scale, whatever that is when painting.
    Message thread only.
*/
class SkinCanvas
{
public:
    // Draws `skin`'s pictures with its current frame numbers; the skin must outlive the canvas.
    explicit SkinCanvas (const SkinImages& skin);

    // The window's size in its own pixels. Everything is drawn again for a new size.
    void setSize (int width, int height);

    // Something in `area` (window pixels) has changed, such as a control's frame.
    void sceneChanged (juce::Rectangle<int> area);

    // Paints the window: the scene where the context's clip needs it, with the glow added at
    // `glowOpacity` (0 to 1).
    void paint (juce::Graphics& g, float glowOpacity);

    // Where the window's pixels change by a whole step when the glow goes to `glowOpacity` from
    // what the window last showed (window pixels). Parts whose change is still below one step keep
    // what they show until the difference grows.
    juce::RectangleList<int> glowChange (float glowOpacity);

    static constexpr int tileSize = 64;

private:
    int glowAmount (float glowOpacity) const noexcept;
    void ensureScene ();
    void ensureLight ();
    bool tileShowsLight (int tile, int amount) const noexcept;
    void drawLight (int row, int firstColumn, int lastColumn);
    void drawScene (juce::Rectangle<int> area);
    void drawFilmstripFrame (const SkinImages::Quarters& quarters, int frame, juce::Rectangle<float> rectangle,
                             juce::Rectangle<int> clip);
    juce::Rectangle<float> scaled (float x, float y, float w, float h) const noexcept;
    juce::Rectangle<int> toCache (juce::Rectangle<int> windowArea) const noexcept;
    juce::Rectangle<int> tileArea (int tile) const noexcept;
    void drawCached (juce::Graphics& g, const juce::Image& image) const;

    const SkinImages& skin;
    int width = 0, height = 0;
    float scale = 1.0f; // image pixels per window pixel

    juce::Image scene;                                 // background, shadows and frames
    juce::RectangleList<int> sceneDirty;               // image pixels to draw again
    juce::Image light;                                 // the glow at this size, premultiplied, at lightBounds
    juce::Rectangle<int> lightBounds;                  // image pixels
    juce::Rectangle<float> lightPlacement;             // where the whole glow picture lies, image pixels
    juce::Image composed;                              // scene with the light added, where painted
    juce::Image sceneStore, lightStore, composedStore; // the pixels the three use, kept across sizes

    int tilesAcross = 0, tilesDown = 0;
    std::vector<int> tileBrightest;   // at most the largest light channel in each tile of the window
    std::vector<bool> tileLightDrawn; // whether the tile's part of the light has been resampled
    std::vector<int> tileShown;       // the glow amount each tile shows; empty until painted
};
