/*
 * Writes a complete skin into a temporary folder and checks the resulting PNG files: presence,
 * frame layout, decoded size, brightness, edge fade, motion and repeatability. Each fixture suite
 * generates its own skin once in its set-up; the tests share that folder through static members,
 * only read it, and first assert that writing succeeded. Helpers turn an asset name into four
 * quarter files and those into 128 frames, which the motion tests compare in pairs. The font test
 * needs no folder: it renders in memory while changing the process-wide default look and feel, and
 * restores it after each change.
 */
#include "../../tools/skingen/SkinGenerator.h"
#include "editor/EditorLayout.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace
{
// The UUID suffix gives each call its own folder, so tests that count the PNG files they find do
// not see files from another run.
juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String (name) + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

juce::Image load (const juce::File& file) { return juce::ImageFileFormat::loadFrom (file); }

// The weights add up to 1, so the result runs from 0 to 255 like the channels themselves. Alpha is
// ignored. Example: pure red at 100 gives 21.26.
double luminance (juce::Colour p) { return 0.2126 * p.getRed() + 0.7152 * p.getGreen() + 0.0722 * p.getBlue(); }

class SkinGeneratorTest : public ::testing::Test
{
protected:
    // googletest runs this once per suite, and FilmstripMotionTest inherits it, so the motion
    // suite writes a second skin of its own.
    static void SetUpTestSuite()
    {
        folder = new juce::File (freshFolder ("bathyra-skin"));
        written = bathyra::skin::writeSkin (*folder);
    }

    static void TearDownTestSuite()
    {
        // Deleting the files, then the object, and clearing the pointer leaves the statics ready
        // for the next suite's set-up.
        folder->deleteRecursively();
        delete folder;
        folder = nullptr;
    }

    // The quarter counts from 1. Example: ("Slider_3", true, 2) gives
    // Filmstrips/Slider_3_shadow_filmstrip_q2.png.
    static juce::File filmstrip (const juce::String& asset, bool shadow, int quarter)
    {
        return folder->getChildFile ("Filmstrips")
            .getChildFile (asset + (shadow ? "_shadow_filmstrip_q" : "_filmstrip_q") + juce::String (quarter) + ".png");
    }

    // All 128 frames of one filmstrip, cut out of its four files as the editor does.
    static std::vector<juce::Image> frames (const juce::String& asset, bool shadow)
    {
        std::vector<juce::Image> result;
        for (int q = 1; q <= 4; ++q)
        {
            const auto strip = load (filmstrip (asset, shadow, q));
            // One unreadable quarter empties the whole result, so the caller's check for 128
            // frames fails instead of later frames moving to wrong indices.
            if (! strip.isValid())
                return {};
            // A strip holds 32 equal frames side by side. Frame k of quarter q gets index (q - 1)
            // * 32 + k, so index 114 is frame 18 of quarter 4.
            const int fw = strip.getWidth() / 32;
            // A clipped image still shares the strip's pixels; the copy detaches each frame so the
            // strip can be freed.
            for (int k = 0; k < 32; ++k)
                result.push_back (strip.getClippedImage ({ k * fw, 0, fw, strip.getHeight() }).createCopy());
        }
        return result;
    }

    struct Difference
    {
        double total = 0.0;    // summed channel difference
        double centroidX = 0.0; // 0 (left) to 1 (right), where the change lies
    };

    // Sums the absolute change over all four channels of each pixel, and averages the pixel
    // positions weighted by that change. The size is taken from a, so both frames should have the
    // same dimensions. Example: if only column 10 of a 100 pixel wide frame changes, centroidX is
    // 0.105.
    static Difference difference (const juce::Image& a, const juce::Image& b)
    {
        Difference d;
        double weightedX = 0.0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const double delta = std::abs (p.getAlpha() - q.getAlpha()) + std::abs (p.getRed() - q.getRed())
                                     + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
                d.total += delta;
                weightedX += delta * ((x + 0.5) / a.getWidth());
            }
        // Identical frames have no weight to divide by, so they report the middle, 0.5.
        d.centroidX = d.total > 0.0 ? weightedX / d.total : 0.5;
        return d;
    }

    static juce::File* folder;
    static bool written;
};

juce::File* SkinGeneratorTest::folder = nullptr;
bool SkinGeneratorTest::written = false;

TEST_F (SkinGeneratorTest, WritesEveryPictureTheEditorLoadsWithWholeFrames)
{
    ASSERT_TRUE (written);
    for (const auto* name : { "Bathyra_Base.png", "Bathyra_Glow.png" })
        EXPECT_TRUE (load (folder->getChildFile (name)).isValid()) << name;

    // A failed ASSERT inside the lambda leaves only that call, so one missing strip does not stop
    // the checks of the other controls.
    auto checkStrip = [] (const juce::String& asset, bool shadow)
    {
        SCOPED_TRACE ((asset + (shadow ? " shadow" : "")).toStdString());
        juce::Image first;
        for (int q = 1; q <= 4; ++q)
        {
            const auto strip = load (filmstrip (asset, shadow, q));
            ASSERT_TRUE (strip.isValid()) << "quarter " << q;
            EXPECT_GT (strip.getWidth(), 0);
            EXPECT_EQ (strip.getWidth() % 32, 0);
            // The first quarter becomes the reference size for the other three; for that quarter
            // the comparison below is trivially true.
            if (! first.isValid())
                first = strip;
            EXPECT_EQ (strip.getBounds(), first.getBounds()) << "quarters of one control differ in size";
        }
    };
    // Every name the editor looks up (its layout table), with and without shadow.
    for (const auto& spec : EditorLayout::controlSpecs)
        checkStrip (spec.assetName, false);
    // A shadow entry carries no asset name of its own; it points to its control by index into
    // controlSpecs.
    for (const auto& shadow : EditorLayout::shadowSpecs)
        checkStrip (EditorLayout::controlSpecs[(size_t) shadow.controlIndex].assetName, true);

    // Only the shadowed sliders get shadow files.
    for (const auto* asset : { "Logo", "Knob_1", "Knob_5" })
        EXPECT_FALSE (filmstrip (asset, true, 1).exists()) << asset;
}

TEST_F (SkinGeneratorTest, DecodedPicturesStayWithinTheMemoryBudget)
{
    ASSERT_TRUE (written);
    juce::int64 total = 0;
    std::map<juce::String, juce::Rectangle<int>> decoded;
    for (const auto& file : folder->findChildFiles (juce::File::findFiles, true, "*.png"))
    {
        const auto image = load (file);
        ASSERT_TRUE (image.isValid()) << file.getFullPathName();
        // Four bytes per decoded pixel, widened to 64 bits before multiplying. The 1920 by 1080
        // background alone takes 8,294,400 bytes of the 96,000,000 allowed.
        total += (juce::int64) image.getWidth() * image.getHeight() * 4;
        decoded[file.getRelativePathFrom (*folder)] = image.getBounds();
    }
    EXPECT_LE (total, (juce::int64) 96 * 1000 * 1000);

    // The generator's own accounting describes the files it actually wrote.
    const auto listed = bathyra::skin::pictureList();
    // Equal counts together with the lookup of each listed path below make the check work both
    // ways: a file missing from the list fails here, a listed file that was not written fails
    // there.
    EXPECT_EQ (listed.size(), decoded.size());
    for (const auto& picture : listed)
    {
        SCOPED_TRACE (picture.relativePath.toStdString());
        // This must stop before the subscript below, because operator[] on a map would insert an
        // empty rectangle for an unknown path.
        ASSERT_EQ (decoded.count (picture.relativePath), 1u);
        EXPECT_EQ (decoded[picture.relativePath], juce::Rectangle<int> (picture.width, picture.height));
    }
    EXPECT_EQ (bathyra::skin::decodedBytes (listed), total);
}

TEST_F (SkinGeneratorTest, BackgroundIsAnOpaqueVariedPictureAtDesignSize)
{
    ASSERT_TRUE (written);
    const auto image = load (folder->getChildFile ("Bathyra_Base.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1920);
    EXPECT_EQ (image.getHeight(), 1080);

    double sum = 0.0, sumSquares = 0.0, brightest = 0.0;
    int translucent = 0, count = 0;
    // Every third pixel in both directions is enough for the statistics: 640 by 360 samples
    // instead of about two million pixels.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
        {
            const auto p = image.getPixelAt (x, y);
            translucent += p.getAlpha() < 255 ? 1 : 0;
            const double l = luminance (p);
            sum += l;
            sumSquares += l * l;
            brightest = std::max (brightest, l);
            ++count;
        }
    const double mean = sum / count;
    // Rounding can push the variance of an almost uniform picture slightly below zero; the clamp
    // keeps the square root from returning NaN.
    const double deviation = std::sqrt (std::max (0.0, sumSquares / count - mean * mean));
    EXPECT_EQ (translucent, 0) << "the window behind the background is black";
    EXPECT_GT (mean, 8.0) << "background is black";
    EXPECT_GT (brightest, 150.0) << "no light parts (panels, text)";
    EXPECT_GT (deviation, 10.0) << "background is uniform";
}

TEST_F (SkinGeneratorTest, GlowIsASoftLightThatFadesToNothingAtItsEdges)
{
    ASSERT_TRUE (written);
    const auto glow = load (folder->getChildFile ("Bathyra_Glow.png"));
    ASSERT_TRUE (glow.isValid());
    ASSERT_TRUE (glow.hasAlphaChannel());
    int strongest = 0;
    for (int y = 0; y < glow.getHeight(); y += 2)
        for (int x = 0; x < glow.getWidth(); x += 2)
            strongest = std::max (strongest, (int) glow.getPixelAt (x, y).getAlpha());
    EXPECT_GT (strongest, 60);
    EXPECT_LT (strongest, 255) << "a full-opacity glow would hide the controls";
    // The glow must end at its own picture border, or its rectangle would show; alpha up to 3 of
    // 255 is tolerated as invisible.
    for (const auto corner : { juce::Point<int> (0, 0), { glow.getWidth() - 1, 0 }, { 0, glow.getHeight() - 1 },
                               { glow.getWidth() - 1, glow.getHeight() - 1 } })
        EXPECT_LE (glow.getPixelAt (corner.x, corner.y).getAlpha(), 3) << "hard edge at " << corner.toString();
}

// The names are painted with the embedded typeface: changing what the machine offers as its
// sans-serif font, to another installed family or to another typeface altogether, changes nothing.
TEST (SkinGeneratorFontTest, PicturesDoNotDependOnTheMachinesFonts)
{
    // Both references are rendered before any default font is changed, so they show the machine's
    // normal state.
    const auto reference = bathyra::skin::renderBackground();
    const auto preview = bathyra::skin::renderPreview (768, 431, bathyra::skin::previewProportions(), 0.0f);
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "another installed family", [&] { lookAndFeel.setDefaultSansSerifTypefaceName ("DejaVu Serif"); } },
        { "a typeface that is no system font at all", [&] {
              const auto font = findEmbeddedResource ("DMSans-Regular.ttf");
              lookAndFeel.setDefaultSansSerifTypeface (juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size));
          } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        change.apply();
        // Typefaces already resolved stay in JUCE's cache. Without clearing it, the new default
        // might not be consulted and the test would prove nothing.
        juce::Typeface::clearTypefaceCache();
        const auto background = bathyra::skin::renderBackground();
        const auto smallPreview = bathyra::skin::renderPreview (768, 431, bathyra::skin::previewProportions(), 0.0f);
        // The defaults are restored right after rendering and before the comparisons, since a
        // failing ASSERT there leaves the test and later tests use the same look and feel.
        lookAndFeel.setDefaultSansSerifTypeface (nullptr);
        lookAndFeel.setDefaultSansSerifTypefaceName ({});
        juce::Typeface::clearTypefaceCache();

        int differing = 0;
        for (int y = 0; y < reference.getHeight(); ++y)
            for (int x = 0; x < reference.getWidth(); ++x)
                differing += reference.getPixelAt (x, y) != background.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        for (int y = 0; y < preview.getHeight(); ++y)
            for (int x = 0; x < preview.getWidth(); ++x)
                ASSERT_EQ (preview.getPixelAt (x, y), smallPreview.getPixelAt (x, y)) << x << ", " << y;
    }
}

struct MotionCase
{
    const char* asset;
    bool shadow;
};

// Deriving from the fixture supplies both the frame helpers and the suite set-up; the parameter
// only picks the strip.
class FilmstripMotionTest : public SkinGeneratorTest, public ::testing::WithParamInterface<MotionCase>
{
};

TEST_P (FilmstripMotionTest, MovesSmoothlyFromMinimumOnTheLeftToMaximumOnTheRight)
{
    ASSERT_TRUE (written);
    const auto all = frames (GetParam().asset, GetParam().shadow);
    ASSERT_EQ (all.size(), 128u);

    // The change between the two extremes serves as the yardstick, so the limit fits large and
    // small controls alike. If it is 1,000,000, each single step must stay below 200,000.
    const auto ends = difference (all[0], all[127]);
    ASSERT_GT (ends.total, 0.0) << "frames 0 and 127 are identical";
    double largestStep = 0.0;
    // The loop also covers the seams between files, such as frame 31 of the first quarter to frame
    // 32 of the second, where misordered quarters would show as a jump.
    for (size_t k = 0; k + 1 < all.size(); ++k)
        largestStep = std::max (largestStep, difference (all[k], all[k + 1]).total);
    EXPECT_LT (largestStep, ends.total * 0.2) << "a jump between neighbouring frames";

    // The change between neighbouring frames sits where the thumb or pointer is: left near the
    // minimum, right near the maximum (a knob's pointer sweeps from lower left to lower right).
    const auto nearMinimum = difference (all[12], all[13]);
    // Frames 114 and 115 mirror 13 and 12 about the middle of the range 0 to 127, so both ends are
    // probed at the same distance.
    const auto nearMaximum = difference (all[114], all[115]);
    ASSERT_GT (nearMinimum.total, 0.0);
    ASSERT_GT (nearMaximum.total, 0.0);
    EXPECT_LT (nearMinimum.centroidX, 0.45);
    EXPECT_GT (nearMaximum.centroidX, 0.55);
}

// The generated test names may hold only letters, digits and underscores and must be unique; the
// suffix separates the two cases of one slider.
INSTANTIATE_TEST_SUITE_P (Controls, FilmstripMotionTest,
                          ::testing::Values (MotionCase { "Slider_3", false }, MotionCase { "Slider_Mix", false },
                                             MotionCase { "Knob_1", false }, MotionCase { "Logo", false },
                                             MotionCase { "Slider_3", true }, MotionCase { "Slider_Mix", true }),
                          [] (const auto& info) { return std::string (info.param.asset) + (info.param.shadow ? "_shadow" : ""); });

TEST_F (SkinGeneratorTest, GivesIdenticalBytesOnEveryRunWhateverTheThreadCount)
{
    ASSERT_TRUE (written);
    const auto again = freshFolder ("bathyra-skin-again");
    ASSERT_TRUE (bathyra::skin::writeSkin (again, 1));

    const auto files = folder->findChildFiles (juce::File::findFiles, true, "*.png");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        const auto relative = file.getRelativePathFrom (*folder);
        juce::MemoryBlock first, second;
        ASSERT_TRUE (file.loadFileAsData (first));
        ASSERT_TRUE (again.getChildFile (relative).loadFileAsData (second)) << relative;
        EXPECT_TRUE (first == second) << relative << " differs between runs";
    }
    // The loop proves that every first-run file exists again with equal bytes; the equal count
    // rules out extra files in the second run.
    EXPECT_EQ (again.findChildFiles (juce::File::findFiles, true, "*.png").size(), files.size());
    again.deleteRecursively();
}
} // namespace
