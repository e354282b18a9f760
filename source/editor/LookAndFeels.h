#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The skin paints every widget, so these look-and-feels make the framework's widgets invisible
// hit areas, and give the preset strip's pop-up menus a plain white style that follows the
// window's scale.

// The height of the editor's text at a window scale (window size / design size): 16 at full size,
// shrinking more slowly than the window so that it stays readable (11.6 at the default size), and
// never below 9.
float readableTextHeight (float scale) noexcept;

class TransparentSliderLAF : public juce::LookAndFeel_V4
{
public:
    explicit TransparentSliderLAF (bool isTransparent) : transparent (isTransparent) {}

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    bool transparent;
};

class TransparentHorizontalSliderLAF : public juce::LookAndFeel_V4
{
public:
    explicit TransparentHorizontalSliderLAF (bool isTransparent) : transparent (isTransparent) {}

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                     juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                juce::Slider&) override;

    bool transparent;
};

class PresetDropdownLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetDropdownLookAndFeel () = default;

    // Also repaints the first top-level window, where an open pop-up list lives.
    void setScale (float newScale);
    float getScale () const noexcept { return scale; }

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label& labelToPosition) override;

private:
    float scale = 1.0f;
};

class BurgerMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BurgerMenuButtonLookAndFeel () = default;

    void setScale (float newScale) noexcept { scale = newScale; }
    float getScale () const noexcept { return scale; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

private:
    float scale = 1.0f;
};

class PresetNavButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetNavButtonLookAndFeel () = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

class PresetSaveButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetSaveButtonLookAndFeel () = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

// The white pop-up style shared by the drop-down's list and the menu button's menu.
namespace PopupMenuStyle
{
void drawBackground (juce::Graphics&, int width, int height);
void drawItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted,
               const juce::String& text, float scale);
} // namespace PopupMenuStyle
