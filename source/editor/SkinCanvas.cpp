/*
 * Builds the editor's window from cached layers and composites them through the graphics context.
 * paint first settles the display scale, then brings the scene up to date, then resamples missing
 * parts of the glow, and last adds the glow to a separate copy for the tiles that show it. A new
 * size or scale drops the three working images but keeps their pixel memory for reuse. Between
 * paints, sceneChanged only records areas to redraw, while glowChange works out which tiles differ
 * visibly and remembers their new glow amount, so the region it returns has to be repainted.
 */
#include "editor/SkinCanvas.h"

#include "editor/SkinDrawing.h"

#include <cmath>

using namespace EditorLayout;

namespace
{
// An image of the given size, on the pixels of `store` when they suffice and are not far more than
// needed: a window being resized keeps its memory instead of mapping new pages at every step.
juce::Image imageOfSize (juce::Image& store, int w, int h)
{
    // The products are 64-bit so that large sizes cannot overflow. A store of 1000 by 800 still
    // serves 700 by 600 (800000 is within twice 420000) but is replaced for 600 by 600 (twice
    // 360000 is less).
    const auto needed = (juce::int64)w * h;
    const auto held = store.isValid () ? (juce::int64)store.getWidth () * store.getHeight () : 0;
    if (!store.isValid () || store.getWidth () < w || store.getHeight () < h || held > 2 * needed)
        store = juce::Image (juce::Image::RGB, w, h, false);
    if (store.getWidth () == w && store.getHeight () == h)
        return store;
    // The clipped image shares the store's pixels and may still hold an earlier picture, so
    // callers must write each pixel before showing it.
    return store.getClippedImage ({ w, h });
}
} // namespace

SkinCanvas::SkinCanvas (const SkinImages& skinToDraw) : skin (skinToDraw) {}

void SkinCanvas::setSize (int newWidth, int newHeight)
{
    // A negative size becomes zero, which gives no tiles and leaves the scene invalid; paint then
    // fills with black.
    width = juce::jmax (0, newWidth);
    height = juce::jmax (0, newHeight);
    // This releases only the handles; the stores keep the memory. An invalid image is what makes
    // the ensure methods start afresh, and an empty tileShown keeps glowChange quiet until the
    // next paint.
    scene = {};
    light = {};
    composed = {};
    sceneDirty.clear ();
    tileShown.clear ();
    tileBrightest.clear ();
    tileLightDrawn.clear ();
    // Rounded up so that a partial tile at the edge counts: a width of 130 gives three tiles, the
    // last two pixels wide.
    tilesAcross = (width + tileSize - 1) / tileSize;
    tilesDown = (height + tileSize - 1) / tileSize;
}

void SkinCanvas::sceneChanged (juce::Rectangle<int> area)
{
    // Without a scene there is nothing to record, because a new one starts out dirty all over. The
    // extra pixel on each side takes in edges that rounding placed just outside the area.
    if (scene.isValid ())
        sceneDirty.add (toCache (area).expanded (1).getIntersection (scene.getBounds ()));
}

// Turns design coordinates into image pixels. Each axis has its own factor, so a window of other
// proportions stretches the picture.
juce::Rectangle<float> SkinCanvas::scaled (float x, float y, float w, float h) const noexcept
{
    // The window's scale as the editor lays out its controls, times the display's.
    const float sx = (float)width / designWidth * scale;
    const float sy = (float)height / designHeight * scale;
    return { x * sx, y * sy, w * sx, h * sy };
}

juce::Rectangle<int> SkinCanvas::toCache (juce::Rectangle<int> windowArea) const noexcept
{
    // Rounds outward, so neighbouring areas can share pixels: at scale 1.1 a tile edge at 64 falls
    // on 70.4, and both sides include column 70. Drawing must therefore give the same result when
    // repeated.
    return (windowArea.toFloat () * scale).getSmallestIntegerContainer ();
}

juce::Rectangle<int> SkinCanvas::tileArea (int tile) const noexcept
{
    // Tiles are numbered row by row from the top left. tilesAcross must not be zero, which holds
    // whenever a scene exists.
    return juce::Rectangle<int> ((tile % tilesAcross) * tileSize, (tile / tilesAcross) * tileSize, tileSize, tileSize)
        .getIntersection ({ width, height });
}

int SkinCanvas::glowAmount (float glowOpacity) const noexcept
{
    // Written as a negated comparison so that a NaN opacity also counts as no glow.
    if (!skin.glow.isValid () || !(glowOpacity > 0.001f))
        return 0;
    // The range ends at 256, not 255, so that full opacity keeps the light unchanged: (255 * 256 +
    // 128) >> 8 is 255.
    return juce::roundToInt (juce::jlimit (0.0f, 1.0f, glowOpacity) * 256.0f);
}

void SkinCanvas::ensureScene ()
{
    // Rounded up so that a fraction of a pixel at the right or bottom still has an image pixel:
    // 101 at scale 1.25 is 126.25 and needs 127.
    const int w = (int)std::ceil ((float)width * scale), h = (int)std::ceil ((float)height * scale);
    if (w <= 0 || h <= 0)
        return;
    if (!scene.isValid () || scene.getWidth () != w || scene.getHeight () != h)
    {
        scene = imageOfSize (sceneStore, w, h);
        sceneDirty = juce::RectangleList<int> (scene.getBounds ());
    }
    for (const auto& area : sceneDirty)
        drawScene (area);
    sceneDirty.clear ();
}

void SkinCanvas::drawScene (juce::Rectangle<int> area)
{
    const juce::Rectangle<float> window (0.0f, 0.0f, (float)width * scale, (float)height * scale);
    // An opaque background overwrites the area, so clearing can be skipped. Where the window ends
    // within a pixel, as at 126.25, the last column is only partly covered and would blend with
    // old contents, so an area reaching it is cleared first.
    const bool covered =
        skin.background.isValid () && !skin.background.hasAlphaChannel () && window.contains (area.toFloat ());
    if (!covered)
        scene.clear (area, juce::Colour (0xFF000000));
    if (skin.background.isValid ())
        SkinDrawing::drawStretched (scene, skin.background, window, area);

    // Shadows go down before any control, so that none darkens a neighbouring control. Each uses
    // the current frame of the control it belongs to.
    for (const auto& shadowSpec : shadowSpecs)
    {
        const auto rectangle = scaled (shadowSpec.x, shadowSpec.y, shadowSpec.width, shadowSpec.height);
        if (rectangle.toNearestInt ().intersects (area))
            drawFilmstripFrame (skin.shadow[(size_t)shadowSpec.controlIndex],
                                skin.currentFrame[(size_t)shadowSpec.controlIndex], rectangle, area);
    }

    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        const auto rectangle = scaled (spec.x, spec.y, spec.width, spec.height);
        if (rectangle.toNearestInt ().intersects (area))
            drawFilmstripFrame (skin.filmstrip[(size_t)i], skin.currentFrame[(size_t)i], rectangle, area);
    }
}

void SkinCanvas::drawFilmstripFrame (const SkinImages::Quarters& quarters, int frame, juce::Rectangle<float> rectangle,
                                     juce::Rectangle<int> clip)
{
    // The frame number splits into the picture that holds it and its position in that picture,
    // counted from zero.
    const int q = juce::jlimit (0, 3, frame / framesPerQuarter);
    const int k = frame % framesPerQuarter;
    const auto& picture = quarters[(size_t)q];
    if (!picture.isValid ())
        return;

    // One frame is a thirty-second of the picture's width, kept as a fraction in case the width
    // does not divide evenly. For 2048 pixels it is 64, and frame 3 covers columns 192 to 255.
    const float fw = (float)picture.getWidth () * 0.03125f;
    if (fw <= 0.0f)
        return;

    // The whole strip is placed so that frame k fills the rectangle, and cut to the rectangle.
    const juce::Rectangle<float> placement (rectangle.getX () - (float)k * rectangle.getWidth (), rectangle.getY (),
                                            rectangle.getWidth () * ((float)picture.getWidth () / fw),
                                            rectangle.getHeight ());

    // Only what the frame shows needs resampling (a soft shadow is mostly empty); the samples at
    // its sides reach one pixel into the neighbouring frames.
    const int left = (int)std::floor ((float)k * fw), right = (int)std::ceil ((float)(k + 1) * fw);
    const auto visible = SkinDrawing::visibleBounds (
        picture, juce::Rectangle<int> (left - 1, 0, right - left + 2, picture.getHeight ()));
    const auto affected = SkinDrawing::affectedPixels (picture, placement, visible);

    // The rounded rectangle keeps neighbouring frames out. A fully transparent frame gives an
    // empty affected area, and nothing is drawn.
    SkinDrawing::drawStretched (scene, picture, placement,
                                clip.getIntersection (rectangle.toNearestInt ()).getIntersection (affected));
}

void SkinCanvas::ensureLight ()
{
    // Runs once per size and needs the scene for its bounds, so the scene has to be made first.
    if (light.isValid () || !skin.glow.isValid () || !scene.isValid ())
        return;

    lightPlacement = scaled (glowArea.x, glowArea.y, glowArea.width, glowArea.height);
    lightBounds = lightPlacement.getSmallestIntegerContainer ().getIntersection (scene.getBounds ());
    if (lightBounds.isEmpty ())
        return;

    // The light is resampled where tiles first show it (see paint); how bright each tile can be is
    // known from the picture itself, which bounds every sample taken from it.
    light = imageOfSize (lightStore, lightBounds.getWidth (), lightBounds.getHeight ());
    // Tiles the light does not reach keep zero here and so never count as lit or changed.
    tileBrightest.assign ((size_t)(tilesAcross * tilesDown), 0);
    tileLightDrawn.assign ((size_t)(tilesAcross * tilesDown), false);
    const float toPictureX = (float)skin.glow.getWidth () / lightPlacement.getWidth ();
    const float toPictureY = (float)skin.glow.getHeight () / lightPlacement.getHeight ();
    for (int t = 0; t < (int)tileBrightest.size (); ++t)
    {
        const auto pixels = toCache (tileArea (t)).getIntersection (lightBounds).toFloat ();
        if (pixels.isEmpty ())
            continue;
        // Rounded outward with a pixel to spare, because interpolation also reads neighbouring
        // pixels. Too low a maximum would leave visible glow undrawn.
        const auto inPicture =
            juce::Rectangle<float> ((pixels.getX () - lightPlacement.getX ()) * toPictureX,
                                    (pixels.getY () - lightPlacement.getY ()) * toPictureY,
                                    pixels.getWidth () * toPictureX, pixels.getHeight () * toPictureY)
                .getSmallestIntegerContainer ()
                .expanded (1);
        tileBrightest[(size_t)t] = SkinDrawing::brightestColour (skin.glow, inPicture);
    }
}

// With a brightest value of 40, amount 3 gives 120 and adds nothing, while amount 4 gives 160,
// which rounds to one step.
bool SkinCanvas::tileShowsLight (int tile, int amount) const noexcept
{
    // Some pixel of the tile gets (light * amount + 128) >> 8 of at least one.
    return !tileBrightest.empty () && tileBrightest[(size_t)tile] * amount >= 128;
}

void SkinCanvas::drawLight (int row, int firstColumn, int lastColumn)
{
    // Resampled in one piece: a call per tile would repeat the same work along the row.
    const auto area = tileArea (row * tilesAcross + firstColumn).getUnion (tileArea (row * tilesAcross + lastColumn));
    for (int column = firstColumn; column <= lastColumn; ++column)
        tileLightDrawn[(size_t)(row * tilesAcross + column)] = true;

    // The glow over black: its premultiplied colour, the light it adds.
    const auto pixels = toCache (area).getIntersection (lightBounds) - lightBounds.getPosition ();
    // The reused memory may hold old pixels, and the picture's partly covered edges blend with
    // what is there, so the area has to be black first.
    light.clear (pixels);
    SkinDrawing::drawStretched (light, skin.glow, lightPlacement - lightBounds.getPosition ().toFloat (), pixels, true);
}

void SkinCanvas::drawCached (juce::Graphics& g, const juce::Image& image) const
{
    if (scale == 1.0f)
        g.drawImageAt (image, 0, 0);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
}

void SkinCanvas::paint (juce::Graphics& g, float glowOpacity)
{
    // The display's scale is known only from the context, so a change is noticed here and handled
    // like a new size. The lower limit also keeps the division in drawCached away from zero.
    const float physical = juce::jlimit (0.1f, 8.0f, g.getInternalContext ().getPhysicalPixelScaleFactor ());
    if (physical != scale)
    {
        const int w = width, h = height;
        scale = physical;
        setSize (w, h);
    }

    ensureScene ();
    if (!scene.isValid ())
    {
        g.fillAll (juce::Colour (0xFF000000));
        return;
    }

    const int amount = glowAmount (glowOpacity);
    // Filled only by the first paint at a size; afterwards glowChange alone updates it, for the
    // tiles it reports.
    if (tileShown.empty ())
        tileShown.assign ((size_t)(tilesAcross * tilesDown), amount);

    drawCached (g, scene);
    if (amount == 0)
        return;
    ensureLight ();
    if (!light.isValid ())
        return;
    if (!composed.isValid () || composed.getBounds () != scene.getBounds ())
        composed = imageOfSize (composedStore, scene.getWidth (), scene.getHeight ());

    // The light goes over the tiles of the clip that it brightens by at least a step, a run of
    // neighbouring tiles at a time.
    const auto clip = g.getClipBounds ().getIntersection ({ width, height });
    juce::RectangleList<int> lit;
    const auto compose = [&] (int row, int firstColumn, int lastColumn)
    {
        // Goes one column past the end to close a last stretch of missing tiles. If only 3 and 4
        // of columns 2 to 5 are missing, the stretch opens at 3 and is drawn as one piece at 5.
        for (int column = firstColumn, missing = -1; column <= lastColumn + 1; ++column)
        {
            const bool drawn = column > lastColumn || tileLightDrawn[(size_t)(row * tilesAcross + column)];
            if (!drawn && missing < 0)
                missing = column;
            if (drawn && missing >= 0)
            {
                drawLight (row, missing, column - 1);
                missing = -1;
            }
        }
        const auto run = tileArea (row * tilesAcross + firstColumn)
                             .getUnion (tileArea (row * tilesAcross + lastColumn))
                             .getIntersection (clip);
        const auto pixels = toCache (run).getIntersection (scene.getBounds ());
        const auto inLight = pixels.getIntersection (lightBounds);
        // The composed image replaces the whole run on screen, so the parts beyond the light need
        // the plain scene.
        juce::RectangleList<int> outside (pixels);
        outside.subtract (inLight);
        for (const auto& area : outside)
            SkinDrawing::copyPixels (composed, scene, area);
        // Adds to the scene's pixels, not to those composed earlier, so repeated paints do not
        // build up light.
        SkinDrawing::addLight (composed, scene, light, lightBounds.getPosition (), amount, inLight);
        lit.add (run);
    };
    for (int row = 0; row < tilesDown; ++row)
    {
        int runStart = -1;
        for (int column = 0; column <= tilesAcross; ++column)
        {
            bool shows = false;
            if (column < tilesAcross)
            {
                const int t = row * tilesAcross + column;
                const auto tile = tileArea (t).getIntersection (clip);
                // The last test asks the real clip region, which can have gaps inside its bounds,
                // so tiles between two distant dirty areas are skipped.
                shows = !tile.isEmpty () && tileShowsLight (t, amount) && g.clipRegionIntersects (tile);
            }
            if (shows && runStart < 0)
                runStart = column;
            if (!shows && runStart >= 0)
            {
                compose (row, runStart, column - 1);
                runStart = -1;
            }
        }
    }
    if (!lit.isEmpty ())
    {
        // Outside these runs the composed image may be stale or unwritten, so the clip must
        // exclude the rest.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (lit);
        drawCached (g, composed);
    }
}

juce::RectangleList<int> SkinCanvas::glowChange (float glowOpacity)
{
    juce::RectangleList<int> changed;
    if (tileShown.empty ())
        return changed; // nothing painted yet: the first paint shows the glow as it is then

    const int amount = glowAmount (glowOpacity);
    // At amount zero a light not yet made is not needed: no tile has shown any glow at this size.
    if (amount > 0)
        ensureLight ();
    if (tileBrightest.empty ())
        return changed;

    // Runs of changed tiles along each row, so that the region stays a few rectangles.
    for (int row = 0; row < tilesDown; ++row)
    {
        int runStart = -1;
        for (int column = 0; column <= tilesAcross; ++column)
        {
            bool change = false;
            if (column < tilesAcross)
            {
                const auto t = (size_t)(row * tilesAcross + column);
                // (light * amount + 128) >> 8 moves by a whole step somewhere in the tile.
                change = std::abs (amount - tileShown[t]) * tileBrightest[t] >= 256;
                // Only a reported tile takes the new amount, so small steps of a slow fade add up.
                // At brightness 100 and a shown amount of 50, 52 gives 200 and waits, while 53
                // gives 300 and is reported.
                if (change)
                    tileShown[t] = amount;
            }
            if (change && runStart < 0)
                runStart = column;
            if (!change && runStart >= 0)
            {
                changed.add (
                    tileArea (row * tilesAcross + runStart).getUnion (tileArea (row * tilesAcross + column - 1)));
                runStart = -1;
            }
        }
    }
    changed.consolidate ();
    return changed;
}
