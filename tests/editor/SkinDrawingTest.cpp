// The editor's own pixel work against the framework's drawing it stands in for.
#include "editor/SkinDrawing.h"
#include "support/PixelCompare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
enum class Content
{
    noise,  // every pixel random, alpha too: the worst case for any difference in sample positions
    smooth, // a soft light with transparent margins, like the skin's shadows and glow
    opaque  // no alpha channel at all, like the background
};

// Equal arguments give an equal picture. The seed matters to noise and opaque only; smooth is
// computed from the position alone.
juce::Image makePicture (Content content, int width, int height, juce::int64 seed)
{
    juce::Random random (seed);
    juce::Image picture (content == Content::opaque ? juce::Image::RGB : juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            if (content == Content::smooth)
            {
                const float dx = ((float)x - (float)width * 0.5f) / ((float)width * 0.25f);
                const float dy = ((float)y - (float)height * 0.5f) / ((float)height * 0.25f);
                // The distance is measured in quarter widths and heights. The centre gets alpha
                // 200; at the middle of the left edge dx is -2, giving 200 * e^-4, or about 4; a
                // corner gets 200 * e^-8, which rounds to 0.
                const auto alpha = (juce::uint8)juce::roundToInt (200.0f * std::exp (-(dx * dx + dy * dy)));
                picture.setPixelAt (x, y, juce::Colour (0xff62e2f2).withAlpha (alpha));
            }
            else
                picture.setPixelAt (
                    x, y,
                    juce::Colour ((juce::uint8)random.nextInt (256), (juce::uint8)random.nextInt (256),
                                  (juce::uint8)random.nextInt (256),
                                  (juce::uint8) (content == Content::opaque ? 255 : random.nextInt (256))));
        }
    return picture;
}

// Sets every pixel from its position alone, so separate calls give equal starting points for a
// comparison. The casts wrap at 256: at x = 37, red is 259 - 256 = 3.
juce::Image makeTarget ()
{
    juce::Image target (juce::Image::RGB, 320, 200, false);
    for (int y = 0; y < target.getHeight (); ++y)
        for (int x = 0; x < target.getWidth (); ++x)
            target.setPixelAt (x, y,
                               juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 3), (juce::uint8) (x ^ y)));
    return target;
}

struct StretchCase
{
    const char* name;
    Content content;
    juce::Point<int> pictureSize;
    // In target pixels; it may be fractional and reach beyond the target.
    juce::Rectangle<float> placement;
    juce::Rectangle<int> clip;
    int largestDifference; // channel levels: the framework steps its sample positions along a row
                           // from both ends, these compute each one, so they can differ by 1/256
};

// A tolerance of 0 stands where the framework copies without scaling, 2 where it resamples.
// NarrowClip spreads 32 picture columns over 10240 pixels, 320 for each, so its clip, x from 40 to
// 96, lies wholly within the first column's stretch.
const StretchCase stretchCases[] = {
    { "ShadowEnlargedTwelveTimes",
      Content::smooth,
      { 54, 25 },
      { 11.3f, 7.8f, 645.0f, 300.0f },
      { 0, 0, 320, 200 },
      2 },
    { "NoiseEnlarged", Content::noise, { 37, 23 }, { 20.4f, 13.1f, 170.3f, 121.7f }, { 15, 10, 200, 150 }, 2 },
    { "NoiseReduced", Content::noise, { 300, 180 }, { 3.5f, 2.25f, 180.0f, 108.0f }, { 0, 0, 320, 200 }, 2 },
    { "OpaqueReduced", Content::opaque, { 480, 270 }, { 0.0f, 0.0f, 288.0f, 161.75f }, { 0, 0, 320, 200 }, 2 },
    // Within 0.2 % of its size and on whole pixels: the framework copies it unscaled.
    { "OpaqueAlmostItsOwnSize", Content::opaque, { 320, 200 }, { 0.0f, 0.0f, 320.0f, 199.8f }, { 0, 0, 320, 200 }, 0 },
    { "NoiseAlmostItsOwnSizeOnWholePixels",
      Content::noise,
      { 120, 90 },
      { 30.02f, 40.0f, 120.1f, 90.05f },
      { 0, 0, 320, 200 },
      0 },
    // The same, between pixels: resampled after all.
    { "NoiseAlmostItsOwnSizeBetweenPixels",
      Content::noise,
      { 120, 90 },
      { 30.4f, 40.7f, 120.1f, 90.05f },
      { 0, 0, 320, 200 },
      2 },
    { "PartlyOutsideTheTarget",
      Content::smooth,
      { 40, 30 },
      { -35.6f, 150.2f, 200.0f, 120.0f },
      { 0, 0, 320, 200 },
      2 },
    { "NarrowClip", Content::noise, { 32, 8 }, { 0.0f, 60.3f, 320.0f * 32.0f, 33.4f }, { 40, 61, 57, 30 }, 2 },
};

class DrawStretchedTest : public ::testing::TestWithParam<StretchCase>
{
};

TEST_P (DrawStretchedTest, GivesTheFrameworksPixels)
{
    const auto& c = GetParam ();
    const auto picture = makePicture (c.content, c.pictureSize.x, c.pictureSize.y, 11);

    auto expected = makeTarget ();
    {
        juce::Graphics g (expected);
        g.reduceClipRegion (c.clip);
        // stretchToFit gives up the picture's proportions to fill the placement exactly, which is
        // what drawStretched is held to.
        g.drawImage (picture, c.placement, juce::RectanglePlacement::stretchToFit);
    }
    auto actual = makeTarget ();
    SkinDrawing::drawStretched (actual, picture, c.placement, c.clip);

    const auto d = comparePixels (expected, actual, expected.getBounds ());
    EXPECT_LE (d.largest, c.largestDifference);
    // The mean catches a small error spread everywhere: all pixels off by one level would pass a
    // largest difference of 2 but fail here.
    EXPECT_LT (d.mean, 0.1);

    // Nothing outside the clip changed.
    const auto untouched = makeTarget ();
    // The assertion in this loop ends the test at the first wrong pixel, where an expectation
    // could report up to 64000 of them.
    for (int y = 0; y < actual.getHeight (); ++y)
        for (int x = 0; x < actual.getWidth (); ++x)
            if (!c.clip.contains (x, y))
                ASSERT_EQ (actual.getPixelAt (x, y), untouched.getPixelAt (x, y)) << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P (Pictures, DrawStretchedTest, ::testing::ValuesIn (stretchCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Over black, blending leaves just the source colour multiplied by its alpha, so writing that
// value directly must give the same pixels.
TEST (SkinDrawingTest, DrawingOnBlackWritesWhatBlendingWould)
{
    const auto picture = makePicture (Content::smooth, 60, 40, 3);
    const juce::Rectangle<float> placement (5.5f, 3.25f, 300.0f, 190.0f);
    // The equality holds only over black, so both images start cleared.
    juce::Image blended (juce::Image::RGB, 320, 200, true), written (juce::Image::RGB, 320, 200, true);
    SkinDrawing::drawStretched (blended, picture, placement, blended.getBounds ());
    SkinDrawing::drawStretched (written, picture, placement, written.getBounds (), true);
    EXPECT_EQ (comparePixels (blended, written, blended.getBounds ()).largest, 0);
}

TEST (SkinDrawingTest, OnlyThePicturesVisiblePartNeedsDrawing)
{
    // A light in the middle of an otherwise transparent picture, enlarged and reduced.
    for (const auto placement :
         { juce::Rectangle<float> (-20.3f, 4.6f, 340.0f, 180.0f), juce::Rectangle<float> (60.2f, 50.7f, 41.0f, 23.0f) })
    {
        SCOPED_TRACE (placement.toString ());
        auto picture = makePicture (Content::smooth, 80, 50, 5);
        juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);
        // Clears everything outside x 25 to 60 and y 12 to 30. Even the faintest pixel kept, at
        // (60, 12), has an alpha of about 25, so the remaining rectangle is visible right up to
        // its edges.
        for (int y = 0; y < picture.getHeight (); ++y)
            for (int x = 0; x < picture.getWidth (); ++x)
                if (x < 25 || x > 60 || y < 12 || y > 30)
                    data.setPixelColour (x, y, juce::Colours::transparentBlack);

        const auto visible = SkinDrawing::visibleBounds (picture, picture.getBounds ());
        // Both ends count: 60 - 25 + 1 = 36 and 30 - 12 + 1 = 19.
        EXPECT_EQ (visible, juce::Rectangle<int> (25, 12, 36, 19));
        // Translates the visible rectangle into target pixels. It must take in the pixels that
        // resampling blends from the rectangle's edge, or the partial drawing below would differ
        // from the whole one.
        const auto affected = SkinDrawing::affectedPixels (picture, placement, visible);

        auto whole = makeTarget (), part = makeTarget ();
        SkinDrawing::drawStretched (whole, picture, placement, whole.getBounds ());
        SkinDrawing::drawStretched (part, picture, placement, affected);
        EXPECT_EQ (comparePixels (whole, part, whole.getBounds ()).largest, 0);
        // Keeps the area from being needlessly large. In the first placement, 36 * 4.25 by 19 *
        // 3.6 is about 153 by 68 pixels, far below half of 320 by 200.
        EXPECT_LT (affected.getWidth () * affected.getHeight (), whole.getWidth () * whole.getHeight () / 2);
    }

    // With no visible pixel at all, the bounds must come back empty.
    juce::Image empty (juce::Image::ARGB, 10, 10, true);
    EXPECT_TRUE (SkinDrawing::visibleBounds (empty, empty.getBounds ()).isEmpty ());
}

// Each channel is expected to be base + ((light * amount + 128) >> 8), capped at 255. The 128 is
// half of 256, which makes the shift round to the nearest level.
TEST (SkinDrawingTest, LightAddsToThePictureAndSaturates)
{
    struct Case
    {
        juce::uint8 base, light;
        int amount;
        juce::uint8 expected;
    };
    const Case cases[] = {
        { 40, 100, 256, 140 },  // full light: added whole
        { 40, 100, 128, 90 },   // half: (100 * 128 + 128) >> 8 = 50
        { 40, 3, 64, 41 },      // rounded: (3 * 64 + 128) >> 8 = 1
        { 40, 1, 64, 40 },      // below half a step: nothing
        { 200, 100, 256, 255 }, // saturates instead of wrapping
        { 0, 0, 256, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.base) + " + " + juce::String (c.light) + " * " + juce::String (c.amount));
        // The target starts black and not as a copy of the base, so that pixels addLight leaves
        // alone can be told from those it writes.
        juce::Image base (juce::Image::RGB, 8, 4, false), light (juce::Image::RGB, 4, 2, false),
            target (juce::Image::RGB, 8, 4, true);
        base.clear (base.getBounds (), juce::Colour (c.base, c.base, c.base));
        light.clear (light.getBounds (), juce::Colour (c.light, c.light, c.light));
        // Placed at (2, 1), the 4 by 2 light covers x 2 to 5 and y 1 to 2, so (3, 2) is inside it
        // and (0, 0) outside.
        SkinDrawing::addLight (target, base, light, { 2, 1 }, c.amount, target.getBounds ());
        EXPECT_EQ (target.getPixelAt (3, 2), juce::Colour (c.expected, c.expected, c.expected));
        // Outside the light nothing is written.
        EXPECT_EQ (target.getPixelAt (0, 0), juce::Colour (0, 0, 0));
    }
}
} // namespace
