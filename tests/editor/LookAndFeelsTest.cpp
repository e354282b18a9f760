// The look-and-feels that turn the framework's widgets into invisible hit areas, and the white
// pop-up style of the preset strip's menus.

#include "editor/LookAndFeels.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Paints the component and its children into an image of the component's own size, so the caller
// must have set the size and the look-and-feel beforehand.
juce::Image render (juce::Component& component)
{
    // Cleared to alpha 0 at the start: whatever the painting leaves alone stays transparent, which
    // fullyTransparent relies on.
    juce::Image image (juce::Image::ARGB, component.getWidth (), component.getHeight (), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Stops at the first pixel with any alpha. An image without pixels also counts as transparent, so
// a component needs a size before the answer means anything.
bool fullyTransparent (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight (); ++y)
        for (int x = 0; x < image.getWidth (); ++x)
            if (image.getPixelAt (x, y).getAlpha () != 0)
                return false;
    return true;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds () != b.getBounds ())
        return false;
    for (int y = 0; y < a.getHeight (); ++y)
        for (int x = 0; x < a.getWidth (); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts near-black, nearly solid pixels as a measure of text. The alpha limit keeps out
// transparent black, whose brightness is 0 as well; white and light blue backgrounds are too
// bright to count.
int darkPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight (); ++y)
        for (int x = 0; x < image.getWidth (); ++x)
            if (image.getPixelAt (x, y).getBrightness () < 0.35f && image.getPixelAt (x, y).getAlpha () > 200)
                ++count;
    return count;
}

struct SliderCase
{
    const char* name;
    juce::Slider::SliderStyle style;
    // Picks the look-and-feel class independently of the style, so a class can also be paired with
    // a style its name does not suggest.
    bool horizontalClass;
};

class SliderLookAndFeelTest : public ::testing::TestWithParam<SliderCase>
{
protected:
    std::unique_ptr<juce::LookAndFeel> make (bool transparent) const
    {
        if (GetParam ().horizontalClass)
            return std::make_unique<TransparentHorizontalSliderLAF> (transparent);
        return std::make_unique<TransparentSliderLAF> (transparent);
    }

    // Draws a fresh slider on each call, equal in everything but the look-and-feel, so that two
    // results can be compared pixel by pixel.
    juce::Image draw (juce::LookAndFeel* lookAndFeel)
    {
        juce::Slider slider (GetParam ().style, juce::Slider::NoTextBox);
        slider.setRange (0.0, 1.0);
        // 0.7 is off centre, so a mirrored or ignored position would show up as different pixels.
        slider.setValue (0.7, juce::dontSendNotification);
        slider.setSize (160, 60);
        slider.setLookAndFeel (lookAndFeel);
        auto image = render (slider);
        // The look-and-feel belongs to the caller, and JUCE expects no component to be using one
        // any more when it is deleted.
        slider.setLookAndFeel (nullptr);
        return image;
    }
};

TEST_P (SliderLookAndFeelTest, TransparentDrawsNothingOtherwiseDrawsLikeTheFramework)
{
    auto transparent = make (true);
    EXPECT_TRUE (fullyTransparent (draw (transparent.get ())));

    auto opaque = make (false);
    juce::LookAndFeel_V4 reference;
    const auto drawn = draw (opaque.get ());
    // Without this check, two blank images would pass the comparison on the next line.
    EXPECT_FALSE (fullyTransparent (drawn));
    EXPECT_TRUE (samePixels (drawn, draw (&reference)));
}

INSTANTIATE_TEST_SUITE_P (Sliders, SliderLookAndFeelTest,
                          ::testing::Values (SliderCase{ "Rotary", juce::Slider::RotaryVerticalDrag, false },
                                             SliderCase{ "LinearOnRotaryClass", juce::Slider::LinearHorizontal, false },
                                             SliderCase{ "Linear", juce::Slider::LinearHorizontal, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ButtonLookAndFeelTest, ButtonsAreInvisibleInEveryState)
{
    BurgerMenuButtonLookAndFeel menu;
    PresetNavButtonLookAndFeel nav;
    PresetSaveButtonLookAndFeel save;

    for (auto* lookAndFeel : std::initializer_list<juce::LookAndFeel*>{ &menu, &nav, &save })
        for (const bool down : { false, true })
        {
            juce::TextButton button ("Text");
            button.setSize (80, 30);
            button.setLookAndFeel (lookAndFeel);
            // A stock button changes its look in these two states, so leftover hover or pressed
            // drawing would show here. The button's text must stay away as well.
            button.setState (down ? juce::Button::buttonDown : juce::Button::buttonOver);
            EXPECT_TRUE (fullyTransparent (render (button)));
            button.setLookAndFeel (nullptr);
        }
}

TEST (PresetDropdownLookAndFeelTest, BoxIsInvisibleAndItsTextWhiteAndScaled)
{
    PresetDropdownLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (171, 22);

    lookAndFeel.setScale (0.6f);
    juce::Label label;
    // The label receives its bounds, font, colour and justification in this call, so it is
    // repeated after each setScale.
    lookAndFeel.positionComboBoxText (box, label);
    // 5 pixels stay free at each end: 171 - 2 * 5 = 161.
    EXPECT_EQ (label.getBounds (), juce::Rectangle<int> (5, 0, 161, 22));
    EXPECT_NEAR (label.getFont ().getHeight (), 11.6f, 1.0e-4f); // 5 + 11 * 0.6, readable at the default size
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (label.getJustificationType (), juce::Justification::centredLeft);

    lookAndFeel.setScale (1.0f);
    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_NEAR (label.getFont ().getHeight (), 16.0f, 1.0e-4f);

    // Never below 9, however small the window.
    lookAndFeel.setScale (0.2f);
    // 5 + 11 * 0.2 would be 7.2, which is raised to 9.
    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_NEAR (label.getFont ().getHeight (), 9.0f, 1.0e-4f);

    // Nothing of the box itself is drawn: no background, outline or arrow.
    juce::Image image (juce::Image::ARGB, 171, 22, true);
    {
        juce::Graphics g (image);
        // Called directly instead of painting the box, so that no child of the box can add pixels.
        // The arrow's area ends at the right edge: 140 + 31 = 171.
        lookAndFeel.drawComboBox (g, 171, 22, false, 140, 0, 31, 22, box);
    }
    EXPECT_TRUE (fullyTransparent (image));
    box.setLookAndFeel (nullptr);
}

// True selects the preset dropdown's look-and-feel and false the menu button's, so each test below
// holds both to the same pop-up style.
class PopupStyleTest : public ::testing::TestWithParam<bool>
{
protected:
    std::unique_ptr<juce::LookAndFeel_V4> make (float scale) const
    {
        if (GetParam ())
        {
            auto l = std::make_unique<PresetDropdownLookAndFeel> ();
            l->setScale (scale);
            return l;
        }
        auto l = std::make_unique<BurgerMenuButtonLookAndFeel> ();
        l->setScale (scale);
        return l;
    }
};

TEST_P (PopupStyleTest, WhiteBackgroundWithBlackBorder)
{
    auto lookAndFeel = make (1.0f);
    juce::Image image (juce::Image::ARGB, 60, 40, true);
    {
        juce::Graphics g (image);
        lookAndFeel->drawPopupMenuBackground (g, 60, 40);
    }
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFF000000));
    EXPECT_EQ (image.getPixelAt (59, 20), juce::Colour (0xFF000000));
    EXPECT_EQ (image.getPixelAt (30, 20), juce::Colour (0xFFFFFFFF));
    // One pixel in from the corner is white already, so the border is a single pixel wide there.
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xFFFFFFFF));
}

TEST_P (PopupStyleTest, ItemsSeparatorsAndHighlight)
{
    auto lookAndFeel = make (1.0f);
    // Draws one active item on a white image that stands in for the menu's background. Text and
    // shortcut are passed every time; only the area and the three flags vary.
    const auto drawItem = [&] (juce::Rectangle<int> area, bool separator, bool highlighted, bool ticked)
    {
        juce::Image image (juce::Image::ARGB, 200, 24, false);
        image.clear (image.getBounds (), juce::Colours::white);
        juce::Graphics g (image);
        lookAndFeel->drawPopupMenuItem (g, area, separator, true, highlighted, ticked, false, "001 - Abyssal Drift",
                                        "Ctrl+X", nullptr, nullptr);
        return image;
    };

    // Black text on white; a tick or shortcut adds nothing.
    const auto plain = drawItem ({ 0, 0, 200, 24 }, false, false, false);
    EXPECT_GT (darkPixels (plain), 20);
    EXPECT_TRUE (samePixels (plain, drawItem ({ 0, 0, 200, 24 }, false, false, true)));
    EXPECT_EQ (plain.getPixelAt (2, 12), juce::Colour (0xFFFFFFFF)); // 5-pixel inset on the left

    // Highlighted: light blue at 30 % over the white menu, text still black.
    const auto highlighted = drawItem ({ 0, 0, 200, 24 }, false, true, false);
    // Sampled near the top right corner, away from the text, to get the bare highlight.
    const auto fill = highlighted.getPixelAt (198, 2);
    // 0x4C is 76 of 255, or 29.8 %, so red falls from 255 to about 231.
    EXPECT_EQ (fill, juce::Colours::white.overlaidWith (juce::Colour (0x4CADD8E6)));
    EXPECT_GT (darkPixels (highlighted), 20);

    // Too narrow for any text.
    EXPECT_EQ (darkPixels (drawItem ({ 0, 0, 9, 24 }, false, false, false)), 0);

    // A separator is one grey line across the middle, 2 pixels in from each end.
    const auto separator = drawItem ({ 0, 0, 200, 24 }, true, false, false);
    EXPECT_EQ (separator.getPixelAt (100, 12), juce::Colour (0xFF808080));
    EXPECT_EQ (separator.getPixelAt (1, 12), juce::Colour (0xFFFFFFFF));
    // White rows directly above and below row 12 limit the line to one pixel.
    EXPECT_EQ (separator.getPixelAt (100, 11), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (separator.getPixelAt (100, 13), juce::Colour (0xFFFFFFFF));
}

TEST_P (PopupStyleTest, TextFollowsTheScale)
{
    // Returns the number of rows from the highest to the lowest dark pixel, both included. An H
    // has flat ends and nothing below the baseline, so this is the capital height.
    const auto inkHeight = [&] (float scale)
    {
        auto lookAndFeel = make (scale);
        juce::Image image (juce::Image::ARGB, 300, 40, false);
        image.clear (image.getBounds (), juce::Colours::white);
        {
            juce::Graphics g (image);
            lookAndFeel->drawPopupMenuItem (g, { 0, 0, 300, 40 }, false, true, false, false, false, "HHHH", {}, nullptr,
                                            nullptr);
        }
        int top = 40, bottom = -1;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 300; ++x)
                if (image.getPixelAt (x, y).getBrightness () < 0.5f)
                    top = juce::jmin (top, y), bottom = juce::jmax (bottom, y);
        return bottom - top + 1;
    };
    // Capital height grows with the font: 16 px at full width, 11.6 px at 1152, 9 px at the least.
    EXPECT_GT (inkHeight (1.0f), inkHeight (0.6f) + 2);
    EXPECT_GT (inkHeight (0.6f), inkHeight (0.2f));
    // By the formula checked for the box, these scales give 7.2 and 6.1, both under the limit of
    // 9, so the text must come out equally high.
    EXPECT_EQ (inkHeight (0.2f), inkHeight (0.1f));
}

INSTANTIATE_TEST_SUITE_P (Menus, PopupStyleTest, ::testing::Bool (),
                          [] (const auto& info) { return std::string (info.param ? "Dropdown" : "MenuButton"); });
} // namespace
