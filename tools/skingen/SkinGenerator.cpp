/*
 * Draws the pictures of the editor's skin in code and writes them out as PNG files. Drawing works
 * in design units: the background uses the whole canvas, while a control's frame uses the
 * control's own corner as origin and is scaled to pixels afterwards. A job in writeSkin asks for a
 * background, a glow or one quarter of a filmstrip; a strip is put together from single frames,
 * and a frame number becomes a proportion from 0 to 1 that places the thumb, needle or shadow. The
 * tables behind controls() and shadows() are the shared state: they are built on first use and
 * then just read, so the workers can draw in parallel. Control 5 is the large dial and is treated
 * apart by index throughout, so the order of the tables matters.
 */
#include "SkinGenerator.h"

#include "editor/EditorLayout.h"
#include "editor/EmbeddedFont.h"
#include "editor/LookAndFeels.h"
#include "state/Parameters.h"

#include <atomic>
#include <functional>
#include <cmath>
#include <thread>

namespace bathyra::skin
{
namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Image;
using juce::Path;
using juce::Point;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;
// Angles run clockwise from twelve o'clock, in radians. The dials sweep 270 degrees, from -135 to
// +135, so a proportion of 0.5 gives angle 0 and points straight up.
constexpr float arcStart = -0.75f * pi;
constexpr float arcEnd = 0.75f * pi;

// Palette
const Colour abyss { 0xff020408 };
const Colour deepBlue { 0xff06111c };
const Colour nightBlue { 0xff0b2033 };
const Colour cyan { 0xff4fd8ec };
const Colour cyanDeep { 0xff1f86b8 };
const Colour ice { 0xffe8f6ff };
const Colour panelInk { 0xff1a3346 };
const Colour panelTitleInk { 0xff164564 };
const Colour mist { 0xff8fb0c6 };

// Pixels per design unit of each kind of picture. Controls are rendered at the default window's
// scale (one frame pixel per screen pixel at 1152 x 647); the small knobs a little finer, since a
// pointer of a few pixels shows every resampling step. Shadows are soft blurs: a twelfth is plenty.
constexpr float sliderScale = 0.6f;
constexpr float logoScale = 0.6f;
constexpr float knobScale = 0.7f;
constexpr float shadowScale = 1.0f / 12.0f;
constexpr float glowScale = 0.5f;

using EditorLayout::isPanelRow;

// The two glass panels the side sliders sit on.
const Rectangle<float> wavesPanel { 165.0f, 262.0f, 445.0f, 478.0f };
const Rectangle<float> spacePanel { 1310.0f, 262.0f, 445.0f, 478.0f };

// A small linear congruential generator, so the artwork never depends on the library's random.
struct Lcg
{
    explicit Lcg (juce::uint32 seed) : state (seed) {}
    float next()
    {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on each
        // platform.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2 to the
        // power 24 then gives a value from 0 up to, but not including, 1.
        return (float) (state >> 8) / 16777216.0f;
    }
    float range (float lo, float hi) { return lo + (hi - lo) * next(); }
    juce::uint32 state;
};

// The editor's typeface for every word of the skin, made once; the pictures never depend on what
// fonts the machine that draws them has installed.
juce::Typeface::Ptr skinTypeface()
{
    static const juce::Typeface::Ptr typeface = makeEmbeddedTypeface();
    return typeface;
}

juce::Font uiFont (float height)
{
    return juce::Font (skinTypeface()).withHeight (height);
}

enum class Weight
{
    regular,
    bold // only the regular weight is embedded: bold letters get an outline of their own shape
};

void drawSpacedText (Graphics& g, const juce::String& text, Rectangle<float> area, float height, float kerning,
                     juce::Justification justification, Weight weight = Weight::regular)
{
    auto font = uiFont (height);
    font.setExtraKerningFactor (kerning);
    juce::GlyphArrangement glyphs;
    // The line is first laid out at the origin and then moved as a whole by justifyGlyphs, so the
    // added letter spacing counts when the text is centred or right-aligned.
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    if (weight == Weight::regular)
    {
        glyphs.draw (g);
        return;
    }
    Path outline;
    glyphs.createPath (outline);
    g.fillPath (outline);
    // The stroke is centred on the outline, so half its width falls outside the letter. At height
    // 52 it is 2.34 units wide and thickens each edge by about 1.2.
    g.strokePath (outline, juce::PathStrokeType (height * 0.045f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A bell curve that is not normalised: 1 at distance 0, about 0.61 at one sigma and 0.14 at two.
// Callers multiply it by the strength they want at the centre.
float gaussian (float d, float sigma) { return std::exp (-(d * d) / (2.0f * sigma * sigma)); }

// Turns a dial angle into a point. Since y grows downwards, the cosine is subtracted: angle 0 lies
// above the centre and a quarter turn lies to its right.
Point<float> onArc (Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

void strokeArc (Graphics& g, Point<float> centre, float radius, float from, float to, float thickness)
{
    // At proportion 0 the value arc has no length, and its rounded ends would still leave a dot at
    // the start of the dial. An arc whose end lies before its start is skipped as well.
    if (to - from < 1.0e-4f)
        return;
    Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Track geometry shared by a slider's frames and its shadow.
struct SliderGeometry
{
    float trackLeft, trackRight, centreY, thumbRadius, trackThickness;

    // The proportion is the place of the thumb's centre between the two track ends, so 0 puts the
    // centre on trackLeft and 1 on trackRight.
    float thumbX (float proportion) const { return trackLeft + proportion * (trackRight - trackLeft); }
};

SliderGeometry sliderGeometry (const ControlArt& art)
{
    // Where the thumb goes is shared with the editor, which makes a drag follow it.
    const float w = art.bounds.getWidth(), h = art.bounds.getHeight();
    const float inset = EditorLayout::sliderThumbInset (h);
    // The track ends are inset equally at both sides and the thumb's centre travels between them.
    // Controls taller than 30 units get the thicker track.
    return { inset, w - inset, h * 0.5f, EditorLayout::sliderThumbRadius (h), h > 30.0f ? 8.0f : 6.0f };
}

// The point the coloured fill grows from: the middle of the track for a bipolar control, otherwise
// its left end.
float fillOrigin (const ControlArt& art, const SliderGeometry& geo)
{
    return art.kind == TrackKind::bipolar ? (geo.trackLeft + geo.trackRight) * 0.5f : geo.trackLeft;
}

// Paints one slider from back to front: groove, marks, fill, thumb. Later layers cover earlier
// ones, so the marks passed by the fill disappear under it while those ahead of it stay visible.
void drawHorizontalSlider (Graphics& g, const ControlArt& art, float p)
{
    const auto geo = sliderGeometry (art);
    // The look is chosen by position: rows above y = 800 get the light style meant for glass,
    // lower ones the dark style with a glow. The shadows and names ask isPanelRow instead, so the
    // two tests must agree if a slider is moved.
    const bool panel = art.bounds.getY() < 800.0f;
    const float cy = geo.centreY, t = geo.trackThickness;
    // The groove reaches half its thickness past both ends of the thumb's travel, so that its
    // round caps are centred on the end positions.
    const float left = geo.trackLeft - t * 0.5f, right = geo.trackRight + t * 0.5f;
    const auto track = Rectangle<float> (left, cy - t * 0.5f, right - left, t);
    const float x = geo.thumbX (p);

    // Groove
    if (panel)
    {
        g.setGradientFill (ColourGradient (Colour (0xff7d93a4), 0, track.getY(), Colour (0xffb9c9d4), 0, track.getBottom(), false));
        g.fillRoundedRectangle (track, t * 0.5f);
        g.setColour (Colour (0x40203a4e));
        g.drawRoundedRectangle (track, t * 0.5f, 0.8f);
    }
    else
    {
        g.setGradientFill (ColourGradient (Colour (0xff02070c), 0, track.getY(), Colour (0xff0d1a26), 0, track.getBottom(), false));
        g.fillRoundedRectangle (track, t * 0.5f);
        g.setColour (Colour (0x30a8d8f0));
        g.drawRoundedRectangle (track, t * 0.5f, 1.0f);
    }

    // Detents of a choice, and the centre of a bipolar range
    g.setColour (panel ? Colour (0x90183248) : Colour (0x80a8d8f0));
    // Options are spread evenly from end to end: 4 steps give marks at 0, 1/3, 2/3 and 1. The test
    // for more than one step keeps the divisor steps - 1 from being zero.
    if (art.kind == TrackKind::stepped && art.steps > 1)
        for (int s = 0; s < art.steps; ++s)
        {
            const float dx = geo.thumbX ((float) s / (float) (art.steps - 1));
            g.fillEllipse (dx - 1.6f, cy - 1.6f, 3.2f, 3.2f);
        }
    else if (art.kind == TrackKind::bipolar)
        g.fillRect ((geo.trackLeft + geo.trackRight) * 0.5f - 0.75f, track.getY() - 2.0f, 1.5f, t + 4.0f);

    // Value fill
    const float origin = fillOrigin (art, geo);
    // A bipolar value can lie on either side of the origin, hence the sorting. At proportion 0.3
    // the fill runs from 0.3 to 0.5 of the track, at 0.7 from 0.5 to 0.7.
    const float fillFrom = juce::jmin (origin, x), fillTo = juce::jmax (origin, x);
    // With the thumb on the origin there is nothing to fill. Without this test the widening below
    // would still draw a blob as wide as the track is thick.
    if (fillTo - fillFrom > 0.01f)
    {
        const auto fill = Rectangle<float> (fillFrom - t * 0.5f, cy - t * 0.5f, fillTo - fillFrom + t, t);
        if (! panel)
        {
            g.setColour (cyan.withAlpha (0.18f));
            g.fillRoundedRectangle (fill.expanded (0.0f, 3.0f), t);
        }
        // The gradient spans the whole track and not just the filled part, so a given spot keeps
        // its colour in all frames while the fill grows over it.
        g.setGradientFill (ColourGradient (cyanDeep, left, 0, panel ? Colour (0xff2fb7d8) : cyan, right, 0, false));
        g.fillRoundedRectangle (fill, t * 0.5f);
    }

    // Thumb
    const float r = geo.thumbRadius;
    const auto thumb = Rectangle<float> (x - r, cy - r, 2 * r, 2 * r);
    if (panel)
    {
        g.setGradientFill (ColourGradient (Colour (0xffffffff), x, cy - r, Colour (0xffc9d8e2), x, cy + r, false));
        g.fillEllipse (thumb);
        g.setColour (Colour (0xff2a6f96));
        g.drawEllipse (thumb.reduced (0.6f), 1.2f);
        g.setColour (Colour (0xff2aa6cf));
        g.fillEllipse (thumb.withSizeKeepingCentre (r * 0.7f, r * 0.7f));
    }
    else
    {
        g.setColour (cyan.withAlpha (0.22f));
        g.fillEllipse (thumb.expanded (3.0f));
        g.setGradientFill (ColourGradient (Colour (0xff2e4558), x, cy - r, Colour (0xff0b1620), x, cy + r, false));
        g.fillEllipse (thumb);
        g.setColour (cyan);
        g.drawEllipse (thumb.reduced (1.0f), 2.0f);
        g.setColour (ice);
        g.fillRoundedRectangle (Rectangle<float> (x - 1.5f, cy - r * 0.45f, 3.0f, r * 0.9f), 1.5f);
    }
}

// Paints a rotary knob from sizes that are fractions of R, so it scales with its bounds. The
// outermost mark, the halo at the arc's tip, reaches 0.86 R + 0.119 R, about 0.98 R, and so stays
// within the frame.
void drawKnob (Graphics& g, const ControlArt& art, float p)
{
    const float w = art.bounds.getWidth(), h = art.bounds.getHeight();
    const Point<float> c (w * 0.5f, h * 0.5f);
    // One unit is kept free around the knob so that antialiased edges are not cut off at the
    // border of the frame.
    const float R = juce::jmin (w, h) * 0.5f - 1.0f;
    const float angle = arcStart + p * (arcEnd - arcStart);

    const float ra = R * 0.86f, arcWidth = R * 0.085f;
    g.setColour (Colour (0xff0f1d29));
    strokeArc (g, c, ra, arcStart, arcEnd, arcWidth);
    g.setColour (cyan.withAlpha (0.22f));
    // The broad translucent stroke goes under the sharp one and shows on both sides of it as a
    // glow.
    strokeArc (g, c, ra, arcStart, angle, arcWidth * 2.4f);
    g.setGradientFill (ColourGradient (cyanDeep, 0, h, cyan, w, 0, false));
    strokeArc (g, c, ra, arcStart, angle, arcWidth);

    // Body
    const float rb = R * 0.66f;
    g.setColour (Colour (0x90000000));
    g.fillEllipse (c.x - rb, c.y - rb + R * 0.06f, 2 * rb, 2 * rb);
    // A radial gradient whose centre is moved up and to the left, which makes the body look lit
    // from there. The dark ellipse before it is shifted down and shows as a thin shadow below.
    g.setGradientFill (ColourGradient (Colour (0xff34495c), c.x - rb * 0.4f, c.y - rb * 0.6f, Colour (0xff0a141d), c.x + rb * 0.5f,
                                       c.y + rb * 0.9f, true));
    g.fillEllipse (c.x - rb, c.y - rb, 2 * rb, 2 * rb);
    g.setGradientFill (ColourGradient (Colour (0x70ffffff), 0, c.y - rb, Colour (0x08ffffff), 0, c.y + rb, false));
    g.drawEllipse (c.x - rb + 0.5f, c.y - rb + 0.5f, 2 * rb - 1.0f, 2 * rb - 1.0f, 1.0f);
    const float rf = rb * 0.82f;
    g.setGradientFill (ColourGradient (Colour (0xff1c2d3c), 0, c.y - rf, Colour (0xff122030), 0, c.y + rf, false));
    g.fillEllipse (c.x - rf, c.y - rf, 2 * rf, 2 * rf);

    // Pointer
    const auto inner = onArc (c, rb * 0.28f, angle), outer = onArc (c, rb * 0.86f, angle);
    g.setColour (ice);
    g.drawLine ({ inner, outer }, R * 0.075f);
    // A drawn line has square ends. Dots as wide as the line is thick are set on both ends to
    // round them off.
    g.fillEllipse (Rectangle<float> (R * 0.075f, R * 0.075f).withCentre (inner));
    g.fillEllipse (Rectangle<float> (R * 0.075f, R * 0.075f).withCentre (outer));
    const auto tip = onArc (c, ra, angle);
    g.setColour (cyan.withAlpha (0.35f));
    g.fillEllipse (Rectangle<float> (arcWidth * 2.8f, arcWidth * 2.8f).withCentre (tip));
    g.setColour (ice);
    g.fillEllipse (Rectangle<float> (arcWidth * 1.3f, arcWidth * 1.3f).withCentre (tip));
}

// Builds one wave as 48 short segments, with u running from -1 to 1. The sine's argument spans 3
// pi, which is one and a half periods, and the last factor lowers the amplitude to 65 % at both
// ends.
Path wavePath (Point<float> c, float halfWidth, float amplitude, float phase)
{
    Path p;
    const int n = 48;
    for (int i = 0; i <= n; ++i)
    {
        const float u = (float) i / (float) n * 2.0f - 1.0f;
        const float x = c.x + u * halfWidth;
        const float y = c.y + amplitude * std::sin (u * pi * 1.5f + phase) * (1.0f - 0.35f * u * u);
        if (i == 0)
            p.startNewSubPath (x, y);
        else
            p.lineTo (x, y);
    }
    return p;
}

// The product's emblem: a porthole onto three waves, set in a dial whose arc and needle show `depth`.
void drawLogo (Graphics& g, const ControlArt& art, float p)
{
    const float w = art.bounds.getWidth(), h = art.bounds.getHeight();
    const Point<float> c (w * 0.5f, h * 0.5f);
    const float R = juce::jmin (w, h) * 0.5f - 2.0f;
    const float angle = arcStart + p * (arcEnd - arcStart);

    const float ra = R * 0.93f, arcWidth = R * 0.04f;
    g.setColour (Colour (0xff0c1c29));
    strokeArc (g, c, ra, arcStart, arcEnd, arcWidth);
    g.setColour (cyan.withAlpha (0.10f));
    // Two wide, faint strokes and a narrow bright one are stacked on the same arc. Where they
    // overlap the light adds up, which gives a glow that falls off in steps.
    strokeArc (g, c, ra, arcStart, angle, arcWidth * 3.6f);
    g.setColour (cyan.withAlpha (0.22f));
    strokeArc (g, c, ra, arcStart, angle, arcWidth * 2.0f);
    g.setGradientFill (ColourGradient (cyanDeep, 0, h, Colour (0xff8af0ff), w, 0, false));
    strokeArc (g, c, ra, arcStart, angle, arcWidth);

    // Disc
    const float rd = R * 0.82f;
    g.setColour (Colour (0xa0000000));
    g.fillEllipse (c.x - rd, c.y - rd + R * 0.03f, 2 * rd, 2 * rd);
    g.setGradientFill (ColourGradient (Colour (0xff173a52), c.x, c.y - rd * 0.7f, Colour (0xff040c14), c.x, c.y + rd, true));
    g.fillEllipse (c.x - rd, c.y - rd, 2 * rd, 2 * rd);
    g.setGradientFill (ColourGradient (Colour (0xa0bfe8f8), 0, c.y - rd, Colour (0x1060a0c0), 0, c.y + rd, false));
    g.drawEllipse (c.x - rd + 1.5f, c.y - rd + 1.5f, 2 * rd - 3.0f, 2 * rd - 3.0f, 3.0f);

    // Sonar rings and scale
    for (const float k : { 0.52f, 0.64f, 0.76f })
    {
        g.setColour (Colour (0x1c7fd8f0));
        g.drawEllipse (c.x - rd * k, c.y - rd * k, 2 * rd * k, 2 * rd * k, 1.5f);
    }
    // There are 41 marks, one for each 2.5 % of the range, and every fifth is longer and thicker.
    for (int i = 0; i <= 40; ++i)
    {
        const float a = arcStart + (float) i / 40.0f * (arcEnd - arcStart);
        const bool major = i % 5 == 0;
        // Marks up to the value are lit. The small tolerance keeps the mark exactly at the value
        // from going dark through rounding. At proportion 0.8 marks 0 to 32 are lit; at 0 the
        // first one still is.
        g.setColour (a <= angle + 1.0e-4f ? cyan.withAlpha (major ? 0.95f : 0.6f) : Colour (major ? 0x70a8c8dc : 0x40a8c8dc));
        g.drawLine ({ onArc (c, rd * (major ? 0.84f : 0.88f), a), onArc (c, rd * 0.94f, a) }, major ? 3.0f : 2.0f);
    }

    // Porthole with waves
    const float rp = rd * 0.44f;
    g.setGradientFill (ColourGradient (Colour (0xff2a6f8f), c.x, c.y - rp, Colour (0xff061521), c.x, c.y + rp, false));
    g.fillEllipse (c.x - rp, c.y - rp, 2 * rp, 2 * rp);
    {
        // The clip to the porthole holds until this block ends. The rim is drawn after it, because
        // inside the clip the outer half of its line would be cut away.
        Graphics::ScopedSaveState state (g);
        Path port;
        port.addEllipse (c.x - rp, c.y - rp, 2 * rp, 2 * rp);
        g.reduceClipRegion (port);
        const float offsets[] = { -0.34f, 0.0f, 0.34f };
        for (int i = 0; i < 3; ++i)
        {
            const auto wave = wavePath ({ c.x, c.y + offsets[i] * rp }, rp * 0.8f, rp * 0.12f, (float) i * 0.7f);
            // The waves get fainter from top to bottom, with strengths of 1, 0.72 and 0.44, and
            // their colour moves from near white towards cyan.
            const float alpha = 1.0f - 0.28f * (float) i;
            g.setColour (cyan.withAlpha (0.25f * alpha));
            g.strokePath (wave, juce::PathStrokeType (rp * 0.16f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (ice.interpolatedWith (cyan, 0.3f * (float) i).withAlpha (alpha));
            g.strokePath (wave, juce::PathStrokeType (rp * 0.07f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
    g.setColour (Colour (0xff9fd8ea));
    g.drawEllipse (c.x - rp, c.y - rp, 2 * rp, 2 * rp, 4.0f);
    g.setColour (Colour (0x60000000));
    g.drawEllipse (c.x - rp - 4.0f, c.y - rp - 4.0f, 2 * rp + 8.0f, 2 * rp + 8.0f, 3.0f);

    // Needle between porthole and scale
    const auto from = onArc (c, rp + 14.0f, angle), to = onArc (c, rd * 0.8f, angle);
    g.setColour (cyan.withAlpha (0.30f));
    g.drawLine ({ from, to }, 14.0f);
    g.setColour (ice);
    g.drawLine ({ from, to }, 6.0f);
    g.fillEllipse (Rectangle<float> (6.0f, 6.0f).withCentre (from));
    g.fillEllipse (Rectangle<float> (6.0f, 6.0f).withCentre (to));
    const auto tip = onArc (c, ra, angle);
    g.setColour (cyan.withAlpha (0.3f));
    g.fillEllipse (Rectangle<float> (30.0f, 30.0f).withCentre (tip));
    g.setColour (ice);
    g.fillEllipse (Rectangle<float> (13.0f, 13.0f).withCentre (tip));
}

// Chooses the painter for a control. The graphics context must already have its origin at the
// control's top left corner and be scaled to design units, as renderFrameImage arranges.
void drawControl (Graphics& g, int index, float p)
{
    const auto& art = controls()[(size_t) index];
    if (art.horizontal)
        drawHorizontalSlider (g, art, p);
    else if (index == 5)
        drawLogo (g, art, p);
    else
        drawKnob (g, art, p);
}

// Frame 0 maps to exactly 0 and the last frame to exactly 1, so both end positions are drawn in
// full. Frame numbers outside the range are held at the nearest end.
float proportionOfFrame (int frame) { return (float) juce::jlimit (0, framesPerControl - 1, frame) / (float) (framesPerControl - 1); }

// Writes a straight (not premultiplied) colour with the given alpha into a pixel.
void setPixel (juce::Image::BitmapData& data, int x, int y, Colour colour, float alpha)
{
    const auto a = (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f);
    auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
    pixel->setARGB (a, colour.getRed(), colour.getGreen(), colour.getBlue());
    // Juce keeps ARGB pixels premultiplied, so the colour channels have to be scaled by alpha.
    // With alpha 0.2, stored as 51, a channel of 255 becomes 51.
    pixel->premultiply();
}

// Caustic network: the bright lines where refracted light from the surface gathers.
float caustic (float x, float y)
{
    const float twoPi = 2.0f * pi;
    // For positive coordinates the pattern repeats after each whole unit. Moving the result by
    // -250 keeps px and py far from zero, so the square root below is never zero.
    float px = std::fmod (x * twoPi, twoPi) - 250.0f, py = std::fmod (y * twoPi, twoPi) - 250.0f;
    float ix = px, iy = py, c = 1.0f;
    const float intensity = 0.005f;
    // A fixed moment of a pattern that could move, which makes the picture the same on each run.
    const float time = 7.3f;
    // Each round bends the point by sines and cosines of the previous result. The factor on time
    // goes from -2.5 in the first round to 0.3 in the fifth, so the rounds fold the pattern
    // differently.
    for (int n = 0; n < 5; ++n)
    {
        const float t = time * (1.0f - 3.5f / (float) (n + 1));
        const float nx = px + std::cos (t - ix) + std::sin (t + iy);
        const float ny = py + std::sin (t - iy) + std::cos (t + ix);
        ix = nx;
        iy = ny;
        const float dx = px / (std::sin (ix + t) / intensity), dy = py / (std::cos (iy + t) / intensity);
        c += 1.0f / std::sqrt (dx * dx + dy * dy);
    }
    c /= 5.0f;
    c = 1.17f - std::pow (c, 1.4f);
    // The eighth power leaves just the brightest lines: 0.9 becomes about 0.43, but 0.5 only
    // 0.004. Values above 1 are cut to 1.
    return juce::jlimit (0.0f, 1.0f, std::pow (std::abs (c), 8.0f));
}

// Fills a transparent layer with one light colour and varies just the alpha. The pattern repeats
// about 2.4 times across, and k * fade * 0.34 limits the alpha to 0.34.
Image renderCausticLayer (int w, int h)
{
    Image layer (Image::ARGB, w, h, true);
    Image::BitmapData data (layer, Image::BitmapData::writeOnly);
    const Colour light (0xffaef0ff);
    for (int y = 0; y < h; ++y)
    {
        const float v = (float) y / (float) h;
        // The light dies away with depth: full at the top, about a third at half height and almost
        // nothing in the last row.
        const float fade = std::pow (1.0f - v, 1.6f);
        for (int x = 0; x < w; ++x)
        {
            const float u = (float) x / (float) w;
            const float k = caustic (u * 2.4f + 0.13f * v, v * 1.35f + 0.05f);
            setPixel (data, x, y, light, k * fade * 0.34f);
        }
    }
    return layer;
}

// Draws one glass panel in canvas coordinates. The seed gives each panel its own grain while
// keeping it the same from run to run.
void drawPanel (Graphics& g, Rectangle<float> area, const juce::String& title, juce::uint32 seed)
{
    // Soft drop shadow under the glass
    for (int i = 6; i >= 1; --i)
    {
        g.setColour (Colour (0x12000000));
        g.fillRoundedRectangle (area.translated (0, 10).expanded ((float) i * 4.0f), 20.0f + (float) i * 4.0f);
    }

    g.setGradientFill (ColourGradient (Colour (0xf2e6eff4), 0, area.getY(), Colour (0xeed4e2ea), 0, area.getBottom(), false));
    g.fillRoundedRectangle (area, 20.0f);

    // Frosting: fine deterministic grain clipped to the glass
    {
        Graphics::ScopedSaveState state (g);
        Path clip;
        clip.addRoundedRectangle (area, 20.0f);
        g.reduceClipRegion (clip);
        Lcg rng (seed);
        // Each speck takes four numbers: x, y, the choice between light and dark, and the alpha.
        for (int i = 0; i < 2600; ++i)
        {
            const float x = rng.range (area.getX(), area.getRight()), y = rng.range (area.getY(), area.getBottom());
            g.setColour ((rng.next() < 0.5f ? Colour (0xffffffff) : Colour (0xff6f8ea3)).withAlpha (rng.range (0.04f, 0.12f)));
            g.fillRect (x, y, 1.3f, 1.3f);
        }
        // A faint reflection across the top of the glass
        g.setGradientFill (ColourGradient (Colour (0x50ffffff), 0, area.getY(), Colour (0x00ffffff), 0, area.getY() + 110.0f, false));
        g.fillRect (area.withHeight (110.0f));
    }

    g.setColour (Colour (0xb0ffffff));
    g.drawRoundedRectangle (area.reduced (0.75f), 20.0f, 1.5f);
    g.setColour (Colour (0x3010304a));
    g.drawRoundedRectangle (area.expanded (0.5f), 20.5f, 1.0f);

    const auto titleArea = Rectangle<float> (area.getX() + 50.0f, area.getY() + 22.0f, area.getWidth() - 100.0f, 34.0f);
    g.setColour (panelTitleInk);
    drawSpacedText (g, title, titleArea, 26.0f, 0.32f, juce::Justification::centred, Weight::bold);
    g.setColour (Colour (0x40164564));
    g.fillRect (area.getX() + 50.0f, area.getY() + 66.0f, area.getWidth() - 100.0f, 1.0f);
}

void drawIconStrip (Graphics& g)
{
    const auto strip = presetStripArea();
    // Positions along the strip are given on a scale of 524.4 by 43.7 units and converted by sx
    // and sy. Icon sizes and line widths are plain design units and don't follow the strip.
    const float sx = strip.getWidth() / 524.4f, sy = strip.getHeight() / 43.7f;
    auto child = [&] (float x, float w) { return Rectangle<float> (strip.getX() + x * sx, strip.getY(), w * sx, 43.7f * sy); };

    g.setColour (Colour (0x60000000));
    g.fillRoundedRectangle (strip.translated (0, 3).expanded (3.0f), 12.0f);
    g.setGradientFill (ColourGradient (Colour (0xff12283a), 0, strip.getY(), Colour (0xff08131d), 0, strip.getBottom(), false));
    g.fillRoundedRectangle (strip, 10.0f);
    g.setColour (Colour (0x40a8d8f0));
    g.drawRoundedRectangle (strip.reduced (0.5f), 10.0f, 1.0f);

    // The box for the preset's name starts at 81.7 and is 361.8 wide. renderPreview repeats both
    // numbers to centre its sample text, so they have to change together.
    const auto box = child (81.7f, 361.8f).reduced (2.0f, 5.0f);
    g.setColour (Colour (0xff03080e));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (Colour (0x30a8d8f0));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);

    g.setColour (Colour (0x26a8d8f0));
    for (const float x : { 45.65f, 81.7f, 443.45f, 484.75f })
        g.fillRect (strip.getX() + x * sx - 0.5f, strip.getY() + 8.0f, 1.0f, strip.getHeight() - 16.0f);

    const Colour icon (0xffcfe6f2);
    const juce::PathStrokeType stroke (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // Menu: burger
    const auto menu = child (0.0f, 45.6f);
    g.setColour (icon);
    for (int i = -1; i <= 1; ++i)
        g.fillRoundedRectangle (Rectangle<float> (14.0f, 2.2f).withCentre (menu.getCentre().translated (1.0f, (float) i * 5.5f)), 1.1f);

    // Save: arrow into a tray
    const auto save = child (45.7f, 36.0f).getCentre();
    Path tray;
    tray.startNewSubPath (save.x - 7.0f, save.y + 2.0f);
    tray.lineTo (save.x - 7.0f, save.y + 7.0f);
    tray.lineTo (save.x + 7.0f, save.y + 7.0f);
    tray.lineTo (save.x + 7.0f, save.y + 2.0f);
    Path arrow;
    arrow.startNewSubPath (save.x, save.y - 8.0f);
    arrow.lineTo (save.x, save.y + 3.0f);
    // A second sub-path in the same Path: the shaft and the head are separate lines but are
    // stroked in one go.
    arrow.startNewSubPath (save.x - 4.0f, save.y - 1.0f);
    arrow.lineTo (save.x, save.y + 3.0f);
    arrow.lineTo (save.x + 4.0f, save.y - 1.0f);
    g.strokePath (tray, stroke);
    g.strokePath (arrow, stroke);

    // Previous and next: chevrons
    auto chevron = [&] (Point<float> c, float direction)
    {
        Path p;
        p.startNewSubPath (c.x - 3.0f * direction, c.y - 6.0f);
        p.lineTo (c.x + 3.0f * direction, c.y);
        p.lineTo (c.x - 3.0f * direction, c.y + 6.0f);
        g.strokePath (p, stroke);
    };
    chevron (child (443.4f, 41.3f).getCentre(), -1.0f);
    chevron (child (484.8f, 39.6f).getCentre(), 1.0f);
}

// Scale marks around a knob on the ground, and its name above it.
void drawKnobSocket (Graphics& g, const ControlArt& art)
{
    const auto c = art.bounds.getCentre();
    const float R = juce::jmin (art.bounds.getWidth(), art.bounds.getHeight()) * 0.5f;
    g.setColour (Colour (0x50000000));
    g.fillEllipse (Rectangle<float> (2.0f * R * 1.08f, 2.0f * R * 1.08f).withCentre (c.translated (0, 4)));
    g.setColour (Colour (0x207fd8f0));
    g.drawEllipse (Rectangle<float> (2.0f * R * 1.02f, 2.0f * R * 1.02f).withCentre (c), 1.0f);

    // A choice gets one mark per option, other knobs 11, one for each tenth. With 3 options the
    // marks sit at -135, 0 and +135 degrees. A stepped knob needs at least two options, because
    // marks - 1 is the divisor.
    const int marks = art.kind == TrackKind::stepped ? art.steps : 11;
    for (int i = 0; i < marks; ++i)
    {
        const float a = arcStart + (float) i / (float) (marks - 1) * (arcEnd - arcStart);
        const bool major = art.kind == TrackKind::stepped || i == 0 || i == marks - 1;
        g.setColour (major ? Colour (0xc0a8d8f0) : Colour (0x60a8d8f0));
        const float d = major ? 4.0f : 2.6f;
        g.fillEllipse (Rectangle<float> (d, d).withCentre (onArc (c, R * 1.13f, a)));
    }
}

void drawLogoSocket (Graphics& g, const ControlArt& art)
{
    const auto c = art.bounds.getCentre();
    const float R = juce::jmin (art.bounds.getWidth(), art.bounds.getHeight()) * 0.5f;
    // Ten discs from 1.25 R down to 1.025 R build up a soft shadow. Each darkens by about 8 %,
    // which makes about 56 % where all of them overlap.
    for (int i = 10; i >= 1; --i)
    {
        const float k = 1.0f + (float) i * 0.025f;
        g.setColour (Colour (0x14000000));
        g.fillEllipse (Rectangle<float> (2 * R * k, 2 * R * k).withCentre (c.translated (0, 8)));
    }
    // The gradient reaches full transparency at 1.35 R, which is also the radius of the disc
    // filled with it, so the disc shows no rim.
    g.setGradientFill (ColourGradient (Colour (0x304fd8ec), c.x, c.y, Colour (0x004fd8ec), c.x, c.y - R * 1.35f, true));
    g.fillEllipse (Rectangle<float> (2.7f * R, 2.7f * R).withCentre (c));
    g.setColour (Colour (0x307fd8f0));
    g.drawEllipse (Rectangle<float> (2.0f * R + 6.0f, 2.0f * R + 6.0f).withCentre (c), 1.0f);
    g.setColour (Colour (0x187fd8f0));
    g.drawEllipse (Rectangle<float> (2.0f * R + 26.0f, 2.0f * R + 26.0f).withCentre (c), 1.0f);
}

juce::String displayNameFor (const ControlArt& art) { return art.displayName; }

// Writes the names into the background, so they are not part of any filmstrip and don't have to be
// drawn by the editor.
void drawNames (Graphics& g)
{
    for (size_t i = 0; i < controls().size(); ++i)
    {
        const auto& art = controls()[i];
        if (art.horizontal)
        {
            // Left of the right-aligned 120-unit value box, on the same line.
            const auto area = Rectangle<float> (art.labelArea.getX(), art.labelArea.getY(), art.labelArea.getWidth() - 130.0f, 26.0f);
            g.setColour (isPanelRow ((int) i) ? panelInk : mist);
            drawSpacedText (g, displayNameFor (art), area, 18.0f, 0.04f, juce::Justification::centredLeft);
        }
        else if (i == 5)
        {
            g.setColour (mist);
            drawSpacedText (g, displayNameFor (art), { art.bounds.getX(), 668.0f, art.bounds.getWidth(), 24.0f },
                            19.0f, 0.16f, juce::Justification::centred);
        }
        else
        {
            g.setColour (mist);
            // Under the value text: above the knob the glass panels would cut into the outer names.
            drawSpacedText (g, displayNameFor (art), { art.bounds.getX() - 40.0f, art.labelArea.getBottom() + 1.0f, art.bounds.getWidth() + 80.0f, 21.0f },
                            16.5f, 0.08f, juce::Justification::centred);
        }
    }
}

// Paints the whole canvas from back to front: water, light, particles, vignette, console, panels,
// sockets and text. The vignette comes before the console and the panels so that it darkens the
// water but not them.
void composeBackground (Graphics& g)
{
    const float W = designWidth, H = designHeight;

    ColourGradient depthGradient (nightBlue, 0, 0, abyss, 0, H, false);
    depthGradient.addColour (0.5, deepBlue);
    g.setGradientFill (depthGradient);
    g.fillAll();

    // Light from the surface
    g.setGradientFill (ColourGradient (Colour (0x402f88b0), W * 0.5f, -220.0f, Colour (0x002f88b0), W * 0.5f, 1100.0f, true));
    g.fillAll();

    // Light shafts
    Lcg rays (0xb47a);
    for (int i = 0; i < 6; ++i)
    {
        const float top = rays.range (250.0f, 1700.0f), spread = rays.range (60.0f, 160.0f), lean = rays.range (-260.0f, 120.0f);
        Path ray;
        ray.startNewSubPath (top - spread * 0.3f, -10.0f);
        ray.lineTo (top + spread * 0.3f, -10.0f);
        // A shaft is narrow at the top and wide below: with a spread of 100 it goes from 60 to 200
        // units. Its gradient is transparent from y = 850, above the shape's end at 900, so the
        // lower edge can't be seen.
        ray.lineTo (top + lean + spread, 900.0f);
        ray.lineTo (top + lean - spread, 900.0f);
        ray.closeSubPath();
        g.setGradientFill (ColourGradient (Colour (0xff9fdcf0).withAlpha (rays.range (0.03f, 0.06f)), 0, 0, Colour (0x009fdcf0), 0, 850.0f, false));
        g.fillPath (ray);
    }

    // Caustics, computed at half resolution: they are soft anyway.
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.drawImage (renderCausticLayer ((int) W / 2, (int) H / 2), { 0, 0, W, H }, juce::RectanglePlacement::stretchToFit);

    // Marine snow
    Lcg snow (0x5eed);
    for (int i = 0; i < 320; ++i)
    {
        const float x = snow.range (0, W), y = snow.range (0, H), r = snow.range (0.6f, 2.0f);
        // Particles get dimmer with depth, down to half their drawn brightness at the bottom.
        g.setColour (Colour (0xffc8ecff).withAlpha (snow.range (0.05f, 0.28f) * (1.0f - 0.5f * y / H)));
        g.fillEllipse (x - r, y - r, 2 * r, 2 * r);
    }

    // Vignette
    g.setGradientFill (ColourGradient (Colour (0x00000000), W * 0.5f, H * 0.45f, Colour (0xa0000000), 0, 0, true));
    g.fillAll();

    // Bottom console on the dark ground
    const auto console = Rectangle<float> (300.0f, 904.0f, 1320.0f, 116.0f);
    g.setGradientFill (ColourGradient (Colour (0x6004101a), 0, console.getY(), Colour (0x90010508), 0, console.getBottom(), false));
    g.fillRoundedRectangle (console, 18.0f);
    g.setColour (Colour (0x26a8d8f0));
    g.drawRoundedRectangle (console.reduced (0.5f), 18.0f, 1.0f);
    g.setColour (Colour (0x18a8d8f0));
    for (const float x : { 668.5f, 1251.5f })
        g.fillRect (x, console.getY() + 22.0f, 1.0f, console.getHeight() - 44.0f);

    drawPanel (g, wavesPanel, "WAVES", 0x1a2b);
    drawPanel (g, spacePanel, "SPACE", 0x3c4d);

    drawLogoSocket (g, controls()[5]);
    // Controls 6 to 10 are the knobs on the console; the order of controlLooks and controlSpecs
    // decides that.
    for (int i = 6; i <= 10; ++i)
        drawKnobSocket (g, controls()[(size_t) i]);

    // Title and maker
    g.setColour (cyan.withAlpha (0.22f));
    // The same words are drawn twice, first in faint cyan 3 units lower and then in near white,
    // which leaves a coloured shadow under the letters.
    drawSpacedText (g, "BATHYRA", { 170.0f, 103.0f, 520.0f, 60.0f }, 52.0f, 0.36f, juce::Justification::centredLeft, Weight::bold);
    g.setColour (ice);
    drawSpacedText (g, "BATHYRA", { 170.0f, 100.0f, 520.0f, 60.0f }, 52.0f, 0.36f, juce::Justification::centredLeft, Weight::bold);
    g.setColour (cyan.withAlpha (0.7f));
    g.fillRect (172.0f, 166.0f, 64.0f, 2.0f);
    g.setColour (mist);
    drawSpacedText (g, "Corvane", { 1310.0f, 108.0f, 445.0f, 44.0f }, 26.0f, 0.22f, juce::Justification::centredRight);

    drawIconStrip (g);
    drawNames (g);
}

// Makes a transparent image and lets draw paint into it in design units. Just the size of
// designBounds is used, not its position, so draw must work from the origin.
Image renderFrameImage (juce::Point<int> size, Rectangle<float> designBounds, const std::function<void (Graphics&)>& draw)
{
    Image image (Image::ARGB, size.x, size.y, true);
    Graphics g (image);
    // Both directions are scaled separately because the pixel size was rounded up. A width of 101
    // at scale 0.6 gives 61 pixels instead of 60.6, and the drawing is stretched slightly to fill
    // them.
    g.addTransform (juce::AffineTransform::scale ((float) size.x / designBounds.getWidth(), (float) size.y / designBounds.getHeight()));
    draw (g);
    return image;
}

// Rounds up so that a frame covers its whole area. The small subtraction absorbs float error: a
// product of 30.00001 stays 30 and doesn't become 31.
juce::Point<int> scaledSize (Rectangle<float> r, float scale)
{
    return { (int) std::ceil (r.getWidth() * scale - 1.0e-3f), (int) std::ceil (r.getHeight() * scale - 1.0e-3f) };
}

// Puts the frames of one quarter side by side, from left to right. Quarters count from 0, so
// quarter 2 begins at frame 2 * framesPerQuarter. The images from frameAt must be frameSize large
// to fit their slots.
Image assembleStrip (juce::Point<int> frameSize, int quarter, const std::function<Image (int)>& frameAt)
{
    Image strip (Image::ARGB, frameSize.x * framesPerQuarter, frameSize.y, true);
    Graphics g (strip);
    for (int k = 0; k < framesPerQuarter; ++k)
        g.drawImageAt (frameAt (quarter * framesPerQuarter + k), k * frameSize.x, 0);
    return strip;
}

bool writePng (const Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // The picture is encoded in memory first, so a failure in the encoder leaves an existing file
    // as it was.
    juce::MemoryOutputStream data;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, data))
        return false;
    return file.replaceWithData (data.getData(), data.getDataSize());
}
} // namespace

namespace
{
juce::Rectangle<float> rectangle (const EditorLayout::DesignRect& r) { return { r.x, r.y, r.width, r.height }; }

// What the pictures show of each control beyond where the editor puts it (EditorLayout): its name
// (the parameter's), its track, and the value the preview shows (the parameter's default, as a proportion).
struct ControlLook
{
    const char* displayName;
    TrackKind kind;
    int steps; // number of options of a choice, else 0
    float previewProportion;
};

// Entries are matched to EditorLayout::controlSpecs by index alone, so both lists must keep the
// same order. One entry too few still compiles and leaves a null name at the end. For a choice the
// proportion is option / (steps - 1): option 2 of 6 is 2 / 5 = 0.4.
constexpr std::array<ControlLook, EditorLayout::numControls> controlLooks { {
    { ParameterNames::wavesMode, TrackKind::stepped, 4, 2.0f / 3.0f },
    { ParameterNames::wavesRate, TrackKind::unipolar, 0, 0.279f },
    { ParameterNames::wavesDepth, TrackKind::unipolar, 0, 0.5f },
    { ParameterNames::wavesFeedback, TrackKind::unipolar, 0, 0.0f },
    { ParameterNames::wavesSpread, TrackKind::unipolar, 0, 0.5f },
    { ParameterNames::depth, TrackKind::unipolar, 0, 0.8f },
    { ParameterNames::resonance, TrackKind::unipolar, 0, 0.3f },
    { ParameterNames::slope, TrackKind::stepped, 3, 0.5f },
    { ParameterNames::lfoShape, TrackKind::stepped, 5, 0.0f },
    { ParameterNames::lfoRate, TrackKind::unipolar, 0, 0.226f },
    { ParameterNames::lfoDepth, TrackKind::unipolar, 0, 0.5f },
    { ParameterNames::spaceMode, TrackKind::stepped, 6, 0.4f },
    { ParameterNames::preDelay, TrackKind::unipolar, 0, 0.0f },
    { ParameterNames::damp, TrackKind::unipolar, 0, 0.5f },
    { ParameterNames::tone, TrackKind::bipolar, 0, 0.7f },
    { ParameterNames::wet, TrackKind::unipolar, 0, 0.35f },
    { ParameterNames::input, TrackKind::bipolar, 0, 0.5f },
    { ParameterNames::mix, TrackKind::unipolar, 0, 1.0f },
    { ParameterNames::output, TrackKind::bipolar, 0, 0.5f },
} };

// The value texts sit in a row this tall below each control.
constexpr float labelHeight = 26.0f;
} // namespace

// Joins the layout and the looks into one table on the first call. Its initialisation is thread
// safe, and the returned reference stays valid for the rest of the run.
const std::array<ControlArt, EditorLayout::numControls>& controls()
{
    static const auto table = []
    {
        std::array<ControlArt, EditorLayout::numControls> art {};
        for (size_t i = 0; i < art.size(); ++i)
        {
            const auto& spec = EditorLayout::controlSpecs[i];
            const auto& look = controlLooks[i];
            // The values are assigned by position, so their order must follow the fields of
            // ControlArt. A spec.style of 1 marks a horizontal slider; other controls are drawn as
            // dials.
            art[i] = { spec.parameterID, spec.assetName, look.displayName, spec.style == 1,
                       { spec.x, spec.y, spec.width, spec.height }, { spec.labelX, spec.labelY, spec.labelWidth, labelHeight },
                       look.kind, look.steps, look.previewProportion };
        }
        return art;
    }();
    return table;
}

// A shadow row has its own number and points to its slider through controlIndex. The two must not
// be mixed up: functions that take a shadowRow look the control up here.
const std::array<ShadowArt, EditorLayout::numShadows>& shadows()
{
    static const auto table = []
    {
        std::array<ShadowArt, EditorLayout::numShadows> art {};
        for (size_t i = 0; i < art.size(); ++i)
        {
            const auto& spec = EditorLayout::shadowSpecs[i];
            art[i] = { spec.controlIndex, { spec.x, spec.y, spec.width, spec.height } };
        }
        return art;
    }();
    return table;
}

juce::Rectangle<float> glowArea() { return rectangle (EditorLayout::glowArea); }
juce::Rectangle<float> presetStripArea() { return rectangle (EditorLayout::taskbarArea); }

// Size in pixels of a single frame; a strip is framesPerQuarter times as wide. renderControlFrame,
// the strips and pictureList all take it from here, so they can't disagree.
juce::Point<int> controlFrameSize (int controlIndex)
{
    const auto& art = controls()[(size_t) controlIndex];
    const float scale = art.horizontal ? sliderScale : (controlIndex == 5 ? logoScale : knobScale);
    return scaledSize (art.bounds, scale);
}

// At a twelfth of the design size, a shadow area 480 units wide becomes 40 pixels.
juce::Point<int> shadowFrameSize (int shadowRow) { return scaledSize (shadows()[(size_t) shadowRow].bounds, shadowScale); }
juce::Point<int> backgroundSize() { return { (int) designWidth, (int) designHeight }; }
juce::Point<int> glowSize() { return scaledSize (glowArea(), glowScale); }

juce::Image renderBackground()
{
    const auto size = backgroundSize();
    Image image (Image::ARGB, size.x, size.y, true);
    {
        // The inner block ends the graphics context before the image is converted, so that all
        // drawing is finished by then.
        Graphics g (image);
        composeBackground (g);
    }
    // Opaque throughout: stored without an alpha channel, it is copied rather than blended.
    return image.convertedToFormat (Image::RGB);
}

juce::Image renderGlow()
{
    // The light the output level switches on; the editor adds it to the picture (scaled by the
    // level) rather than laying it over, so what it falls on keeps its contrast. It gathers in a
    // halo just outside the dial, spreads through the water around it and along the floor, and
    // leaves the dial's face and the glass panels nearly as they are.
    const auto size = glowSize();
    const auto area = glowArea();
    Image image (Image::ARGB, size.x, size.y, true);
    Image::BitmapData data (image, Image::BitmapData::writeOnly);
    const auto dial = controls()[5].bounds;
    const auto centre = dial.getCentre();
    const float radius = juce::jmin (dial.getWidth(), dial.getHeight()) * 0.5f;
    const auto floorCentre = controls()[17].bounds.getCentre();
    const Colour halo (0xff62e2f2), water (0xff3aa6dc);

    // 1 inside a panel, 0 beyond a soft margin around it.
    const auto panelCover = [] (Rectangle<float> panel, float x, float y)
    {
        const float outside = juce::jmax (juce::jmax (panel.getX() - x, x - panel.getRight()),
                                          juce::jmax (panel.getY() - y, y - panel.getBottom()));
        return juce::jlimit (0.0f, 1.0f, 0.5f - outside / 40.0f);
    };

    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            // The half pixel moves the sample to the pixel's centre. The result is in canvas
            // units, like the panels and the dial it is compared with.
            const float dx = area.getX() + ((float) x + 0.5f) / (float) size.x * area.getWidth();
            const float dy = area.getY() + ((float) y + 0.5f) / (float) size.y * area.getHeight();
            const float r = std::hypot (dx - centre.x, dy - centre.y);

            // A ring that rises steeply outside the dial's rim and fades slowly into the water.
            const float ringRadius = radius * 1.16f;
            // The ring peaks at 1.16 of the dial's radius. Inwards it is narrow and has dropped to
            // about 4 % at the rim; outwards it takes 0.42 of the radius to fall to 37 %.
            const float ring = std::exp (-juce::square ((r - ringRadius) / (radius * (r < ringRadius ? 0.09f : 0.42f))));
            const float scatter = std::exp (-(juce::square ((dx - centre.x) / 640.0f) + juce::square ((dy - centre.y - 30.0f) / 420.0f)));
            // A wide, flat patch of light centred on control 17, which makes the floor glow.
            const float floor = std::exp (-(juce::square ((dx - floorCentre.x) / 620.0f) + juce::square ((dy - floorCentre.y) / 70.0f)));

            // The face gets only a little of the scattered light.
            const float face = juce::jlimit (0.0f, 1.0f, (r - radius * 0.92f) / (radius * 0.12f));
            // Well inside a panel 15 % of the water's light remains. The larger of the two covers
            // counts, so a point is dimmed for one panel only.
            const float glass = 1.0f - 0.85f * juce::jmax (panelCover (wavesPanel, dx, dy), panelCover (spacePanel, dx, dy));
            // Fades the light to nothing over the last 80 units before the border, so the
            // picture's rectangle can't be seen when it is added.
            const float edge = juce::jmin (1.0f, juce::jmin (juce::jmin (dx - area.getX(), area.getRight() - dx),
                                                             juce::jmin (dy - area.getY(), area.getBottom() - dy))
                                                     / 80.0f);

            // Less below the dial, where its name and value are written.
            const float belowDial = juce::jlimit (0.0f, 1.0f, (dy - centre.y - radius * 0.8f) / (radius * 0.3f));
            // From 0.8 to 1.1 of the radius below the centre the ring is gradually lowered to 40
            // %.
            const float ringLight = 0.44f * ring * face * (1.0f - 0.6f * belowDial);
            const float waterLight = (0.26f * scatter * (0.2f + 0.8f * face) + 0.3f * floor) * glass;
            const float total = ringLight + waterLight;
            // The hue follows the ring's share of the light: 0.3 from the ring and 0.1 from the
            // water give 75 % halo colour. The test avoids dividing by a total of zero.
            const Colour colour = total > 0.0f ? water.interpolatedWith (halo, ringLight / total) : water;
            setPixel (data, x, y, colour, juce::jmin (1.0f, total) * edge);
        }
    return image;
}

// Draws one position of a control on a transparent ground. Each frame stands on its own, so frames
// can be made in any order and on any thread.
juce::Image renderControlFrame (int controlIndex, int frame)
{
    const auto& art = controls()[(size_t) controlIndex];
    const float p = proportionOfFrame (frame);
    return renderFrameImage (controlFrameSize (controlIndex), art.bounds, [&] (Graphics& g) { drawControl (g, controlIndex, p); });
}

// Computes the shadow pixel by pixel in canvas units from the geometry the slider itself uses,
// which keeps the shadow under the thumb. The row has to refer to a horizontal slider for that
// geometry to fit.
juce::Image renderShadowFrame (int shadowRow, int frame)
{
    const auto& shadow = shadows()[(size_t) shadowRow];
    const auto& art = controls()[(size_t) shadow.controlIndex];
    const auto geo = sliderGeometry (art);
    const auto size = shadowFrameSize (shadowRow);
    const float thumbX = art.bounds.getX() + geo.thumbX (proportionOfFrame (frame));
    const float trackY = art.bounds.getY() + geo.centreY;
    const float left = art.bounds.getX() + geo.trackLeft, right = art.bounds.getX() + geo.trackRight;
    const bool panel = isPanelRow (shadow.controlIndex);
    // The thumb's shadow falls by the full drop and the track's by half of it, as if the thumb
    // stood higher above the ground.
    const float drop = panel ? 5.0f : 7.0f;
    const float thumbSigma = geo.thumbRadius * (panel ? 0.95f : 0.9f);
    const float trackSigma = panel ? 5.0f : 7.0f;
    const float thumbStrength = panel ? 0.55f : 0.8f, trackStrength = panel ? 0.22f : 0.45f;

    Image image (Image::ARGB, size.x, size.y, true);
    Image::BitmapData data (image, Image::BitmapData::writeOnly);
    const Colour ink (0xff010509);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
        {
            const float dx = shadow.bounds.getX() + ((float) x + 0.5f) / (float) size.x * shadow.bounds.getWidth();
            const float dy = shadow.bounds.getY() + ((float) y + 0.5f) / (float) size.y * shadow.bounds.getHeight();
            // Zero alongside the track and the distance to the nearer end beyond it. Combined with
            // the vertical distance this gives the track's shadow rounded ends.
            const float alongTrack = dx < left ? left - dx : (dx > right ? dx - right : 0.0f);
            const float track = gaussian (std::hypot (alongTrack, dy - trackY - drop * 0.5f), trackSigma);
            // Shrinking the horizontal distance to 0.8 stretches the thumb's shadow sideways by a
            // quarter.
            const float thumb = gaussian (std::hypot ((dx - thumbX) * 0.8f, dy - trackY - drop), thumbSigma);
            // Joins the two shadows like layers laid on each other, so their sum can't pass 1.
            // Strengths of 0.45 and 0.8 give 1 - 0.55 * 0.2 = 0.89.
            setPixel (data, x, y, ink, 1.0f - (1.0f - trackStrength * track) * (1.0f - thumbStrength * thumb));
        }
    return image;
}

juce::Image renderControlFilmstrip (int controlIndex, int quarter)
{
    return assembleStrip (controlFrameSize (controlIndex), quarter, [&] (int f) { return renderControlFrame (controlIndex, f); });
}

juce::Image renderShadowFilmstrip (int shadowRow, int quarter)
{
    return assembleStrip (shadowFrameSize (shadowRow), quarter, [&] (int f) { return renderShadowFrame (shadowRow, f); });
}

// Quarters count from 0 in the code and from 1 in the file names, so quarter 0 ends in _q1.
juce::String controlFilmstripName (int controlIndex, int quarter)
{
    return juce::String ("Filmstrips/") + controls()[(size_t) controlIndex].assetName + "_filmstrip_q" + juce::String (quarter + 1) + ".png";
}

juce::String shadowFilmstripName (int shadowRow, int quarter)
{
    const auto& art = controls()[(size_t) shadows()[(size_t) shadowRow].controlIndex];
    return juce::String ("Filmstrips/") + art.assetName + "_shadow_filmstrip_q" + juce::String (quarter + 1) + ".png";
}

// Lists names and pixel sizes without drawing anything. writeSkin builds its own jobs, so a
// picture added in one place has to be added in the other too.
std::vector<PictureInfo> pictureList()
{
    std::vector<PictureInfo> list;
    list.push_back ({ "Bathyra_Base.png", backgroundSize().x, backgroundSize().y });
    list.push_back ({ "Bathyra_Glow.png", glowSize().x, glowSize().y });
    for (int i = 0; i < (int) controls().size(); ++i)
        for (int q = 0; q < quarterCount; ++q)
            list.push_back ({ controlFilmstripName (i, q), controlFrameSize (i).x * framesPerQuarter, controlFrameSize (i).y });
    for (int s = 0; s < (int) shadows().size(); ++s)
        for (int q = 0; q < quarterCount; ++q)
            list.push_back ({ shadowFilmstripName (s, q), shadowFrameSize (s).x * framesPerQuarter, shadowFrameSize (s).y });
    return list;
}

// Counts 4 bytes for each pixel, whatever format a file is stored in. The width is widened to 64
// bits before multiplying, so large strips can't overflow an int.
juce::int64 decodedBytes (const std::vector<PictureInfo>& pictures)
{
    juce::int64 total = 0;
    for (const auto& p : pictures)
        total += (juce::int64) p.width * p.height * 4;
    return total;
}

// Returns true when all files were written. A failed job doesn't stop the others, so after a false
// result some of the files may be new.
bool writeSkin (const juce::File& folder, int threads)
{
    // Without the embedded font the names would fall back to whatever the machine has.
    if (skinTypeface() == nullptr)
        return false;
    if (! folder.createDirectory() || ! folder.getChildFile ("Filmstrips").createDirectory())
        return false;

    // One job per file, the heavy ones first so the workers finish together.
    std::vector<std::function<bool()>> jobs;
    // The jobs hold copies of the folder and the loop counters, because they run after the loops
    // that create them have ended.
    jobs.push_back ([folder] { return writePng (renderBackground(), folder.getChildFile ("Bathyra_Base.png")); });
    for (int q = 0; q < quarterCount; ++q)
        jobs.push_back ([folder, q] { return writePng (renderControlFilmstrip (5, q), folder.getChildFile (controlFilmstripName (5, q))); });
    jobs.push_back ([folder] { return writePng (renderGlow(), folder.getChildFile ("Bathyra_Glow.png")); });
    for (int i = 0; i < (int) controls().size(); ++i)
        for (int q = 0; q < quarterCount; ++q)
            if (i != 5)
                jobs.push_back ([folder, i, q] { return writePng (renderControlFilmstrip (i, q), folder.getChildFile (controlFilmstripName (i, q))); });
    for (int s = 0; s < (int) shadows().size(); ++s)
        for (int q = 0; q < quarterCount; ++q)
            jobs.push_back ([folder, s, q] { return writePng (renderShadowFilmstrip (s, q), folder.getChildFile (shadowFilmstripName (s, q))); });

    if (threads <= 0)
        threads = (int) juce::jlimit (1u, 8u, std::thread::hardware_concurrency());

    std::atomic<size_t> nextJob { 0 };
    std::atomic<bool> ok { true };
    // fetch_add hands each job number to exactly one worker, so the list needs no lock. It must
    // not change while workers run. A worker stops at the first number past the end.
    auto worker = [&]
    {
        for (size_t j; (j = nextJob.fetch_add (1)) < jobs.size();)
            if (! jobs[j]())
                ok = false;
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too: 4 threads means 3 in the pool.
    // All are joined before returning, since the workers hold references to local variables.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (worker);
    worker();
    for (auto& t : pool)
        t.join();
    return ok;
}

// The starting values for renderPreview, in the order of controls().
std::array<float, EditorLayout::numControls> previewProportions()
{
    std::array<float, EditorLayout::numControls> p {};
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = controls()[i].previewProportion;
    return p;
}

// Puts the skin together as the editor would show it, at any size. The frames are drawn at their
// usual pixel size and then stretched to the target.
juce::Image renderPreview (int width, int height, const std::array<float, EditorLayout::numControls>& proportions, float glowOpacity)
{
    // Fixed texts, one per control in table order. They go with the default proportions and don't
    // change when others are passed in. For the bipolar entry 14, 0.7 is 0.2 above the middle of a
    // half range of 0.5, hence 40 %.
    static const char* const sampleValues[EditorLayout::numControls] = { "Medium", "0.40 Hz", "50.0 %", "0.0 %", "50.0 %", "80.0 %", "30.0 %",
                                                  "24 dB/oct", "Sine", "0.25 Hz", "50.0 %", "Medium", "0.0 ms", "50.0 %",
                                                  "40.0 %", "35.0 %", "0.0 dB", "100.0 %", "0.0 dB" };
    Image image (Image::ARGB, width, height, true);
    Graphics g (image);
    const float sx = (float) width / designWidth, sy = (float) height / designHeight;
    auto scaled = [&] (Rectangle<float> r) { return Rectangle<float> (r.getX() * sx, r.getY() * sy, r.getWidth() * sx, r.getHeight() * sy); };
    // A proportion of 0.5 gives frame 64, and 1.0 gives 128, which is held at 127.
    auto frameOf = [&] (size_t i) { return juce::jlimit (0, 127, (int) (proportions[i] * 128.0f)); };

    g.fillAll (juce::Colours::black);
    g.drawImage (renderBackground(), { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement::stretchToFit);
    // All shadows go down before the first control, so a shadow can't fall on a neighbouring
    // slider.
    for (size_t s = 0; s < shadows().size(); ++s)
        g.drawImage (renderShadowFrame ((int) s, frameOf ((size_t) shadows()[s].controlIndex)), scaled (shadows()[s].bounds),
                     juce::RectanglePlacement::stretchToFit);
    for (size_t i = 0; i < controls().size(); ++i)
        g.drawImage (renderControlFrame ((int) i, frameOf (i)), scaled (controls()[i].bounds), juce::RectanglePlacement::stretchToFit);

    g.setFont (uiFont (readableTextHeight (sy)));
    for (size_t i = 0; i < controls().size(); ++i)
    {
        const auto& art = controls()[i];
        // The value box of a slider is the right-hand 120 units of its label area, the part
        // drawNames leaves free.
        auto area = art.horizontal ? Rectangle<float> (art.labelArea.getRight() - 120.0f, art.labelArea.getY(), 120.0f, 26.0f) : art.labelArea;
        g.setColour (Colour (EditorLayout::labelColourFor ((int) i)));
        g.drawText (sampleValues[i], scaled (area), art.horizontal ? juce::Justification::centredRight : juce::Justification::centred, false);
    }
    const auto strip = presetStripArea();
    g.setColour (juce::Colours::white);
    g.drawText ("Default", scaled ({ strip.getX() + 81.7f * strip.getWidth() / 524.4f, strip.getY(), 361.8f * strip.getWidth() / 524.4f, strip.getHeight() }),
                juce::Justification::centred, false);

    const auto glow = renderGlow();
    // The opacity applies to the image drawn next. The glow comes last because its light falls on
    // the controls and the texts as well as on the background.
    g.setOpacity (glowOpacity);
    g.drawImage (glow, scaled (glowArea()), juce::RectanglePlacement::stretchToFit);
    return image;
}
} // namespace bathyra::skin
