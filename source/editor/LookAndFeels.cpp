/*
 * Draws the editor's sliders, popup menus and preset box. The slider classes look at their
 * transparent flag at each paint and either draw nothing or hand over to JUCE's V4 drawing. Both
 * menu classes pass their rows and backgrounds to the shared PopupMenuStyle functions, so their
 * menus look alike at the same scale. That scale sets the text height through readableTextHeight:
 * menu rows read it as they are painted, the preset box's label when its text is positioned.
 */
#include "editor/LookAndFeels.h"

float readableTextHeight (float scale) noexcept
{
    return juce::jlimit (0.1f, 10000.0f, juce::jmax (9.0f, 5.0f + 11.0f * scale));
}

// Only the painting is skipped when transparent is set; the slider itself still handles the mouse
// and its value.
void TransparentSliderLAF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                             juce::Slider& slider)
{
    if (!transparent)
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void TransparentSliderLAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                             juce::Slider& slider)
{
    if (!transparent)
        LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPosProportional, rotaryStartAngle,
                                          rotaryEndAngle, slider);
}

void TransparentHorizontalSliderLAF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                                       juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (!transparent)
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

// Tests the flag itself, so the track stays hidden even when it is drawn through this call and not
// through drawLinearSlider.
void TransparentHorizontalSliderLAF::drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height,
                                                                 float sliderPos, float minSliderPos,
                                                                 float maxSliderPos, juce::Slider::SliderStyle style,
                                                                 juce::Slider& slider)
{
    if (!transparent)
        LookAndFeel_V4::drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                    style, slider);
}

void TransparentHorizontalSliderLAF::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height,
                                                            float sliderPos, float minSliderPos, float maxSliderPos,
                                                            juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (!transparent)
        LookAndFeel_V4::drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
}

namespace PopupMenuStyle
{
void drawBackground (juce::Graphics& g, int width, int height)
{
    // The opaque fill comes first, or it would cover the one-pixel border.
    g.fillAll (juce::Colour (0xFFFFFFFF));
    g.setColour (juce::Colour (0xFF000000));
    g.drawRect (0, 0, width, height, 1);
}

void drawItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted,
               const juce::String& text, float scale)
{
    if (isSeparator)
    {
        const int left = area.getX () + 2;
        const int right = area.getRight () - 2;
        // A row 4 pixels wide or less leaves nothing between the two margins, so no line is drawn.
        if (right > left)
        {
            g.setColour (juce::Colour (0xFF808080));
            g.fillRect (left, area.getY () + area.getHeight () / 2, right - left, 1);
        }
        // A separator shows neither highlight nor text.
        return;
    }

    if (isHighlighted)
    {
        // The alpha of 0x4C (76 of 255, about 30%) lets the white background show through; filled
        // before the text so as not to tint it.
        g.setColour (juce::Colour (0x4CADD8E6));
        g.fillRect (area);
    }

    // Set again here because a highlighted row leaves its pale blue as the current colour.
    g.setColour (juce::Colour (0xFF000000));
    // Keeps the context's current typeface and style and changes only the height.
    g.setFont (g.getCurrentFont ().withHeight (readableTextHeight (scale)));

    // Leaves 5 pixels on each side; a row narrower than 10 gets width 0, not a negative one.
    const auto textArea =
        juce::Rectangle<int> (area.getX () + 5, area.getY (), juce::jmax (0, area.getWidth () - 10), area.getHeight ());
    // The last argument ends text that is too long with an ellipsis.
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}
} // namespace PopupMenuStyle

// Call on the message thread, since it reaches into the desktop's components. The repaint makes
// the first desktop component draw again after the change; the label keeps its font until
// positionComboBoxText next runs.
void PresetDropdownLookAndFeel::setScale (float newScale)
{
    scale = newScale;

    auto& desktop = juce::Desktop::getInstance ();
    if (desktop.getNumComponents () > 0)
        if (auto* top = desktop.getComponent (0))
            top->repaint ();
}

void PresetDropdownLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    PopupMenuStyle::drawBackground (g, width, height);
}

// The active, ticked and submenu flags, the shortcut, the icon and the text colour are ignored, so
// such rows look like plain ones.
void PresetDropdownLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                   bool isSeparator, bool, bool isHighlighted, bool, bool,
                                                   const juce::String& text, const juce::String&, const juce::Drawable*,
                                                   const juce::Colour*)
{
    PopupMenuStyle::drawItem (g, area, isSeparator, isHighlighted, text, scale);
}

// Left empty so that the box has no background, outline or arrow of its own; its label still draws
// the text.
void PresetDropdownLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&) {}

void PresetDropdownLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The same 5-pixel margins as the menu rows, so the chosen name and the list share an indent.
    label.setBounds (5, 0, box.getWidth () - 10, box.getHeight ());
    label.setFont (juce::Font (readableTextHeight (scale), juce::Font::plain));
    label.setColour (juce::Label::textColourId, juce::Colour (0xFFFFFFFF));
    label.setJustificationType (juce::Justification::centredLeft);
    // The label covers most of the box, so the cursor must be set on it to appear there.
    label.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Empty, like drawButtonText below, so the button paints nothing yet can still be clicked.
void BurgerMenuButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void BurgerMenuButtonLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) {}

void BurgerMenuButtonLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    PopupMenuStyle::drawBackground (g, width, height);
}

void BurgerMenuButtonLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     bool isSeparator, bool, bool isHighlighted, bool, bool,
                                                     const juce::String& text, const juce::String&,
                                                     const juce::Drawable*, const juce::Colour*)
{
    PopupMenuStyle::drawItem (g, area, isSeparator, isHighlighted, text, scale);
}
