#include "editor/PluginEditor.h"

#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <cmath>

using namespace EditorLayout;

namespace
{
int roundHalfEven (float value) noexcept
{
    return (int)std::nearbyint (value);
}

bool isHorizontal (int index) noexcept
{
    return controlSpecs[(size_t)index].style == 1;
}

juce::Font makeLabelFont ()
{
    const auto file = findEmbeddedResource ("DMSans-Regular.ttf");
    if (file.data != nullptr && file.size > 0)
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (file.data, (size_t)file.size))
            return juce::Font (typeface);
    return {};
}
} // namespace

CNBathyraAudioProcessorEditor::CNBathyraAudioProcessorEditor (CNBathyraAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& parameterTree)
    : AudioProcessorEditor (p), parameters (parameterTree), audioProcessor (p), taskbar (p, parameterTree)
{
    setResizable (true, true);
    setResizeLimits (768, 431, 1920, 1079);
    if (auto* limits = getConstrainer ())
        limits->setFixedAspectRatio ((double)(1920.0f / 1080.0f));
    setSize (1152, 647);

    // The first editor of the process decodes the skin; later ones share it (SkinImages.h).
    loadSkinImages (skin, audioProcessor.skinFolder == juce::File () ? findSkinFolder () : audioProcessor.skinFolder);
    lastFrame.fill (-1);

    initialiseControls ();
    startTimer (timerIntervalMs);
}

CNBathyraAudioProcessorEditor::~CNBathyraAudioProcessorEditor ()
{
    stopTimer ();
    audioProcessor.midiLearnManager.onLearnStateChanged = nullptr;

    for (auto& slider : sliders)
    {
        slider.setLookAndFeel (nullptr);
        slider.removeListener (this);
    }

    // The overlay and both look-and-feels go before the sliders, labels and attachments.
    midiLearnOverlay.reset ();
    horizontalLookAndFeel.reset ();
    rotaryLookAndFeel.reset ();
}

void CNBathyraAudioProcessorEditor::initialiseControls ()
{
    if (controlsInitialised)
        return;

    rotaryLookAndFeel = std::make_unique<TransparentSliderLAF> (true);
    horizontalLookAndFeel = std::make_unique<TransparentHorizontalSliderLAF> (true);
    labelFont = makeLabelFont ();

    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        auto& slider = sliders[(size_t)i];
        auto& label = valueLabels[(size_t)i];

        if (isHorizontal (i))
        {
            slider.setSliderStyle (juce::Slider::LinearHorizontal);
            slider.setLookAndFeel (horizontalLookAndFeel.get ());
            slider.setSliderSnapsToMousePosition (false);
        }
        else
        {
            slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            slider.setLookAndFeel (rotaryLookAndFeel.get ());
        }

        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        slider.addListener (this);
        addAndMakeVisible (slider);

        if (parameters.getParameter (spec.parameterID) != nullptr)
            attachments[(size_t)i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                parameters, spec.parameterID, slider);

        label.setJustificationType (isHorizontal (i) ? juce::Justification::centredRight
                                                     : juce::Justification::centred);
        label.setEditable (false, true, false);
        label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
        label.setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
        label.setColour (juce::Label::textColourId, juce::Colour (labelColourFor (i)));
        label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xF00B1622));
        label.setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xFFFFFFFF));
        label.setColour (juce::Label::outlineWhenEditingColourId, juce::Colour (0xFF3A86C8));
        label.setMinimumHorizontalScale (0.7f);
        if (auto* parameter = parameterFor (i))
            label.setText (parameter->getCurrentValueAsText (), juce::dontSendNotification);
        label.onEditorHide = [this, i] { applyLabelText (i); };
        addAndMakeVisible (label);
    }

    addAndMakeVisible (taskbar);
    taskbar.onMidiLearn = [this] { openMidiLearn (); };
    taskbar.onClearMidiMappings = [this] { audioProcessor.midiLearnManager.clearAllMappings (); };

    controlsInitialised = true;

    for (int i = 0; i < numControls; ++i)
    {
        const int frame = frameForSlider (sliders[(size_t)i]);
        skin.currentFrame[(size_t)i] = frame;
        lastFrame[(size_t)i] = frame;
    }

    repaint ();
    resized ();
}

juce::RangedAudioParameter* CNBathyraAudioProcessorEditor::parameterFor (int index) const
{
    return parameters.getParameter (controlSpecs[(size_t)index].parameterID);
}

int CNBathyraAudioProcessorEditor::frameForSlider (juce::Slider& slider)
{
    const double p = slider.valueToProportionOfLength (slider.getValue ());
    const double scaled = p * (double)framesPerControl;
    // Truncation of NaN or huge values is undefined; such a slider shows its first frame.
    if (!std::isfinite (scaled))
        return 0;
    return juce::jlimit (0, framesPerControl - 1, (int)juce::jlimit (-1.0, 1.0e6, scaled));
}

juce::Rectangle<float> CNBathyraAudioProcessorEditor::scaledRectF (float x, float y, float w, float h) const noexcept
{
    const float sx = (float)getWidth () / designWidth;
    const float sy = (float)getHeight () / designHeight;
    return { x * sx, y * sy, w * sx, h * sy };
}

juce::Rectangle<int> CNBathyraAudioProcessorEditor::scaledRect (float x, float y, float w, float h) const noexcept
{
    const auto r = scaledRectF (x, y, w, h);
    return { roundHalfEven (r.getX ()), roundHalfEven (r.getY ()), roundHalfEven (r.getWidth ()),
             roundHalfEven (r.getHeight ()) };
}

void CNBathyraAudioProcessorEditor::resized ()
{
    const float sx = (float)getWidth () / designWidth;
    const float sy = (float)getHeight () / designHeight;

    taskbar.setLookAndFeelScale (sx);

    if (midiLearnOverlay != nullptr)
        midiLearnOverlay->setBounds (0, 0, getWidth (), getHeight ());

    if (!controlsInitialised)
        return;

    backgroundDirty = true;

    taskbar.setBounds (scaledRect (taskbarArea.x, taskbarArea.y, taskbarArea.width, taskbarArea.height));

    const auto font = labelFont.withHeight (juce::jlimit (0.1f, 10000.0f, juce::jmax (16.0f * sy, 9.0f)));

    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        sliders[(size_t)i].setBounds (scaledRect (spec.x, spec.y, spec.width, spec.height));

        auto& label = valueLabels[(size_t)i];
        if (isHorizontal (i))
            label.setBounds (scaledRect (spec.labelX + spec.labelWidth - 120.0f, spec.labelY, 120.0f, 26.0f));
        else
            label.setBounds (scaledRect (spec.labelX, spec.labelY, spec.labelWidth, 26.0f));
        label.setFont (font);
    }
}

void CNBathyraAudioProcessorEditor::drawFilmstripFrame (juce::Graphics& g, const SkinImages::Quarters& quarters,
                                                        int frame, juce::Rectangle<float> area) const
{
    const int q = juce::jlimit (0, 3, frame / framesPerQuarter);
    const int k = frame % framesPerQuarter;
    const auto& picture = quarters[(size_t)q];
    if (!picture.isValid ())
        return;

    const float fw = (float)picture.getWidth () * 0.03125f;
    if (fw <= 0.0f)
        return;

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area.toNearestInt ());
    g.drawImageTransformed (picture,
                            juce::AffineTransform::translation (-(float)k * fw, 0.0f)
                                .scaled (area.getWidth () / fw, area.getHeight () / (float)picture.getHeight ())
                                .translated (area.getX (), area.getY ()));
}

void CNBathyraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF000000));

    if (!controlsInitialised)
        return;

    const int w = getWidth ();
    const int h = getHeight ();

    if (backgroundDirty || !backgroundCache.isValid () || backgroundCache.getWidth () != w ||
        backgroundCache.getHeight () != h)
    {
        if (w > 0 && h > 0)
        {
            juce::Image fresh (juce::Image::ARGB, w, h, true);
            if (skin.background.isValid ())
            {
                juce::Graphics cacheGraphics (fresh);
                cacheGraphics.drawImage (skin.background, 0, 0, w, h, 0, 0, skin.background.getWidth (),
                                         skin.background.getHeight ());
            }
            backgroundCache = fresh;
            backgroundDirty = false;
        }
    }

    if (backgroundCache.isValid ())
        g.drawImageAt (backgroundCache, 0, 0);

    const auto clip = g.getClipBounds ();

    for (const auto& shadowSpec : shadowSpecs)
    {
        const auto area = scaledRectF (shadowSpec.x, shadowSpec.y, shadowSpec.width, shadowSpec.height);
        if (area.toNearestInt ().intersects (clip))
            drawFilmstripFrame (g, skin.shadow[(size_t)shadowSpec.controlIndex],
                                skin.currentFrame[(size_t)shadowSpec.controlIndex], area);
    }

    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        const auto area = scaledRectF (spec.x, spec.y, spec.width, spec.height);
        if (area.toNearestInt ().intersects (clip))
            drawFilmstripFrame (g, skin.filmstrip[(size_t)i], skin.currentFrame[(size_t)i], area);
    }

    if (skin.glow.isValid () && glowOpacity > 0.001f)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (juce::jlimit (0.0f, 1.0f, glowOpacity));
        const auto area = scaledRectF (glowArea.x, glowArea.y, glowArea.width, glowArea.height);
        g.drawImage (skin.glow, area, juce::RectanglePlacement::stretchToFit);
    }
}

void CNBathyraAudioProcessorEditor::timerCallback ()
{
    if (!controlsInitialised)
        return;

    bool changed = false;
    for (int i = 0; i < numControls; ++i)
    {
        const int frame = frameForSlider (sliders[(size_t)i]);
        if (frame != lastFrame[(size_t)i])
        {
            lastFrame[(size_t)i] = frame;
            skin.currentFrame[(size_t)i] = frame;
            changed = true;
        }
    }
    if (changed)
        repaint ();

    for (int i = 0; i < numControls; ++i)
    {
        auto& label = valueLabels[(size_t)i];
        if (label.isBeingEdited ())
            continue;
        if (auto* parameter = parameterFor (i))
            label.setText (parameter->getCurrentValueAsText (), juce::dontSendNotification);
    }

    const float t = juce::jlimit (0.0f, 1.0f, audioProcessor.getOutputPeakLevel ());
    const float target = std::pow (t, 0.6f);
    const float next = (target - glowOpacity) * 0.35f + glowOpacity;
    if (std::abs (next - glowOpacity) > 0.004f)
    {
        glowOpacity = next;
        repaint ();
    }
}

void CNBathyraAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    int index = -1;
    for (int i = 0; i < numControls; ++i)
        if (slider == &sliders[(size_t)i])
            index = i;
    if (index < 0)
        return;

    const int frame = frameForSlider (*slider);
    skin.currentFrame[(size_t)index] = frame;
    lastFrame[(size_t)index] = frame;

    repaint (repaintRegionFor (index));
}

juce::Rectangle<int> CNBathyraAudioProcessorEditor::repaintRegionFor (int index) const noexcept
{
    const auto& spec = controlSpecs[(size_t)index];
    auto region = scaledRect (spec.x, spec.y, spec.width, spec.height);
    for (const auto& shadowSpec : shadowSpecs)
        if (shadowSpec.controlIndex == index)
        {
            const auto shadowArea = scaledRect (shadowSpec.x, shadowSpec.y, shadowSpec.width, shadowSpec.height);
            if (shadowArea.getWidth () > 0 && shadowArea.getHeight () > 0)
                region = region.isEmpty () ? shadowArea : region.getUnion (shadowArea);
        }
    return region;
}

void CNBathyraAudioProcessorEditor::applyLabelText (int index)
{
    auto* parameter = parameterFor (index);
    if (parameter == nullptr)
        return;

    auto& label = valueLabels[(size_t)index];
    const auto text = label.getText ();
    if (text.isNotEmpty ())
    {
        parameter->beginChangeGesture ();
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
        parameter->endChangeGesture ();
    }
    label.setText (parameter->getCurrentValueAsText (), juce::dontSendNotification);
}

void CNBathyraAudioProcessorEditor::openMidiLearn ()
{
    auto& manager = audioProcessor.midiLearnManager;
    manager.startLearning ();

    auto atPoint = [this] (juce::Point<int> point) -> juce::String
    {
        for (int i = 0; i < numControls; ++i)
        {
            const auto& slider = sliders[(size_t)i];
            if (slider.isVisible () && slider.getBounds ().contains (point))
                return controlSpecs[(size_t)i].parameterID;
        }
        return {};
    };

    auto displayName = [this] (const juce::String& id) -> juce::String
    {
        if (auto* parameter = parameters.getParameter (id))
            return parameter->getName (256);
        return {};
    };

    midiLearnOverlay = std::make_unique<MidiLearnOverlay> (manager, std::move (atPoint), std::move (displayName));
    midiLearnOverlay->setFont (labelFont);
    midiLearnOverlay->repaint ();
    addAndMakeVisible (*midiLearnOverlay);
    midiLearnOverlay->setBounds (0, 0, getWidth (), getHeight ());
    midiLearnOverlay->toFront (true);

    juce::Component::SafePointer<CNBathyraAudioProcessorEditor> safeThis (this);
    manager.onLearnStateChanged = [safeThis]
    {
        juce::MessageManager::callAsync (
            [safeThis]
            {
                if (safeThis == nullptr || safeThis->midiLearnOverlay == nullptr)
                    return;
                if (safeThis->audioProcessor.midiLearnManager.getLearnState () != LearnState::idle)
                    safeThis->midiLearnOverlay->refresh ();
                else
                    safeThis->midiLearnOverlay.reset ();
            });
    };
}
