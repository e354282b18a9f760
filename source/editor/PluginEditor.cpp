/*
 * Keeps the painted controls, value labels and glow in step with the processor. A timer polls the
 * parameters through the slider attachments, turns slider positions into animation frames and
 * repaints only the areas that changed; a user's drag takes the same route at once through the
 * slider callback. The skin holds the current frames that the canvas paints, and lastFrame holds
 * what was last reported to it. The controls must be initialised before layout, painting or the
 * timer do their full work, hence the checks of controlsInitialised.
 */
#include "editor/PluginEditor.h"

#include "editor/EmbeddedFont.h"
#include "processor/PluginProcessor.h"

#include <cmath>

using namespace EditorLayout;

namespace
{
// In the default rounding mode ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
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
    if (auto typeface = makeEmbeddedTypeface ())
        return juce::Font (typeface);
    // Without the embedded typeface the labels use the framework's default font.
    return {};
}
} // namespace

CNBathyraAudioProcessorEditor::CNBathyraAudioProcessorEditor (CNBathyraAudioProcessor& p,
                                                              juce::AudioProcessorValueTreeState& parameterTree)
    : AudioProcessorEditor (p), parameters (parameterTree), audioProcessor (p), taskbar (p.pluginState)
{
    // The skin covers the whole window.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (768, 431, 1920, 1079);
    if (auto* limits = getConstrainer ())
        limits->setFixedAspectRatio ((double)(1920.0f / 1080.0f));
    // This already calls resized(), which stops early because the controls are not set up yet;
    // initialiseControls() calls it again at its end.
    setSize (1152, 647);

    // The first editor of the process decodes the skin; later ones share it (SkinImages.h).
    loadSkinImages (skin, audioProcessor.skinFolder == juce::File () ? findSkinFolder () : audioProcessor.skinFolder);
    // No frame is -1, so nothing counts as shown until the real frames are stored.
    lastFrame.fill (-1);

    initialiseControls ();
    startTimer (timerIntervalMs);
}

juce::AudioProcessorEditor* CNBathyraAudioProcessorEditor::create (CNBathyraAudioProcessor& processor)
{
    return new CNBathyraAudioProcessorEditor (processor, processor.parameters);
}

CNBathyraAudioProcessorEditor::~CNBathyraAudioProcessorEditor ()
{
    // The timer and the manager's callback are cut off first, so that neither can reach an editor
    // that is partly torn down.
    stopTimer ();
    audioProcessor.midiLearnManager.onLearnStateChanged = nullptr;

    for (auto& slider : sliders)
    {
        // The look-and-feels are destroyed before the sliders, so no slider may still refer to
        // one.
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
            // A press on the track does not make the value jump to the pointer; only the drag
            // distance counts.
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

        // An ID the parameter tree does not know leaves the attachment null, and the timer skips
        // it. Creating one sets the slider's range and value, which the first frames below depend
        // on.
        if (auto* parameter = parameters.getParameter (spec.parameterID))
            attachments[(size_t)i] = std::make_unique<PolledSliderAttachment> (*parameter, slider);

        label.setJustificationType (isHorizontal (i) ? juce::Justification::centredRight
                                                     : juce::Justification::centred);
        // A double click opens the text editor, a single click does not. Losing the focus keeps
        // the typed text instead of discarding it.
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
        // Typing starts where the value stood: the text editor takes the label's alignment.
        label.onEditorShow = [&label]
        {
            if (auto* textEditor = label.getCurrentTextEditor ())
            {
                // The editor's own top indent would push the text down: it centres it instead.
                textEditor->setIndents (textEditor->getLeftIndent (), 0);
                textEditor->setJustification (label.getJustificationType ());
            }
        };
        addAndMakeVisible (label);
    }

    addAndMakeVisible (taskbar);
    taskbar.onMidiLearn = [this] { openMidiLearn (); };
    taskbar.onClearMidiMappings = [this] { audioProcessor.midiLearnManager.clearAllMappings (); };

    controlsInitialised = true;

    // The starting frames are stored directly, without controlFrameChanged(), because the whole
    // window is repainted once afterwards.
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

// Cuts the slider's travel into equal parts, one per frame: the middle gives 0.5 * 128 = 64. The
// far end gives 128, one past the last frame, and is limited to 127.
int CNBathyraAudioProcessorEditor::frameForSlider (juce::Slider& slider)
{
    const double p = slider.valueToProportionOfLength (slider.getValue ());
    const double scaled = p * (double)framesPerControl;
    // Truncation of NaN or huge values is undefined; such a slider shows its first frame.
    if (!std::isfinite (scaled))
        return 0;
    // The inner limit brings the number into the range of int before the cast; the outer one picks
    // a valid frame.
    return juce::jlimit (0, framesPerControl - 1, (int)juce::jlimit (-1.0, 1.0e6, scaled));
}

juce::Rectangle<float> CNBathyraAudioProcessorEditor::scaledRectF (float x, float y, float w, float h) const noexcept
{
    const float sx = (float)getWidth () / designWidth;
    const float sy = (float)getHeight () / designHeight;
    return { x * sx, y * sy, w * sx, h * sy };
}

// Position and size are rounded separately, so the right edge can differ from the rounded true
// edge: x 10.4 with width 10.4 ends at 10 + 10 = 20, not at 21. Code that must line up with a
// control should use this same function.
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

    // The scale and the overlay's bounds are set even before the controls exist; the rest of the
    // layout needs them.
    taskbar.setLookAndFeelScale (sx);

    if (midiLearnOverlay != nullptr)
        midiLearnOverlay->setBounds (0, 0, getWidth (), getHeight ());

    if (!controlsInitialised)
        return;

    canvas.setSize (getWidth (), getHeight ());

    taskbar.setBounds (scaledRect (taskbarArea.x, taskbarArea.y, taskbarArea.width, taskbarArea.height));

    const auto font = labelFont.withHeight (readableTextHeight (sy));

    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        auto& slider = sliders[(size_t)i];
        slider.setBounds (scaledRect (spec.x, spec.y, spec.width, spec.height));

        // A drag along a slider keeps its thumb under the pointer (the frames step through
        // 127 / 128 of the travel); a knob's full range takes the same share of the window's
        // height at every size.
        const float dragExtent = isHorizontal (i) ? sliderThumbTravel (spec) * (float)slider.getWidth () / spec.width *
                                                        (float)framesPerControl / (float)(framesPerControl - 1)
                                                  : rotaryDragExtent * sy;
        // A thumb travel of 254 design units at half scale gives 254 * 0.5 * 128 / 127 = 128
        // pixels for the full range. The floor of 1 keeps the distance positive in a tiny window,
        // as the slider requires.
        slider.setMouseDragSensitivity (juce::jmax (1, juce::roundToInt (dragExtent)));

        auto& label = valueLabels[(size_t)i];
        // A horizontal slider's label keeps the right edge of its design area but is always 120
        // wide: an area from 100 to 300 gives a label from 180 to 300. With the right-aligned
        // text, the value stays put as its length changes.
        if (isHorizontal (i))
            label.setBounds (scaledRect (spec.labelX + spec.labelWidth - 120.0f, spec.labelY, 120.0f, 26.0f));
        else
            label.setBounds (scaledRect (spec.labelX, spec.labelY, spec.labelWidth, 26.0f));
        label.setFont (font);
    }
}

void CNBathyraAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (!controlsInitialised)
    {
        // The window is declared opaque, so it has to fill all its pixels even when there is no
        // picture to draw.
        g.fillAll (juce::Colour (0xFF000000));
        return;
    }
    canvas.paint (g, glowOpacity);
}

// The frame goes into the skin before the canvas is told, so that the canvas finds the new one
// when it redraws the region. Storing it in lastFrame too keeps the next timer tick from reporting
// the same change again.
void CNBathyraAudioProcessorEditor::controlFrameChanged (int index, int frame)
{
    skin.currentFrame[(size_t)index] = frame;
    lastFrame[(size_t)index] = frame;

    const auto region = repaintRegionFor (index);
    canvas.sceneChanged (region);
    repaint (region);
}

void CNBathyraAudioProcessorEditor::timerCallback ()
{
    if (!controlsInitialised)
        return;

    // The sliders follow their parameters here, on the message thread, whoever changed them.
    for (auto& attachment : attachments)
        if (attachment != nullptr)
            attachment->refresh ();

    // This comes after the refresh above, so it compares frames with the newest parameter values.
    // Moves smaller than one frame cause no repaint here.
    for (int i = 0; i < numControls; ++i)
    {
        const int frame = frameForSlider (sliders[(size_t)i]);
        if (frame != lastFrame[(size_t)i])
            controlFrameChanged (i, frame);
    }

    for (int i = 0; i < numControls; ++i)
    {
        auto& label = valueLabels[(size_t)i];
        // Setting the text now would disturb what the user is typing.
        if (label.isBeingEdited ())
            continue;
        if (auto* parameter = parameterFor (i))
            label.setText (parameter->getCurrentValueAsText (), juce::dontSendNotification);
    }

    const float t = juce::jlimit (0.0f, 1.0f, audioProcessor.getOutputPeakLevel ());
    // The exponent lifts quiet levels: a peak of 0.5 aims for an opacity of about 0.66.
    const float target = std::pow (t, 0.6f);
    // Each tick closes 35% of the gap, so from 0 towards 0.66 the first step reaches about 0.23.
    // Steps of 0.004 or less are dropped, which ends the movement about 0.011 from the target and
    // saves repaints while the level is steady.
    const float next = (target - glowOpacity) * 0.35f + glowOpacity;
    if (std::abs (next - glowOpacity) > 0.004f)
    {
        // Only where the light changes by a whole step: during playback most of the window.
        glowOpacity = next;
        for (const auto& area : canvas.glowChange (glowOpacity))
            repaint (area);
    }
}

// Slider changes arrive here synchronously, from a drag as well as from an attachment's refresh,
// so the picture need not wait for the next tick. The slider is identified by its address, and an
// unknown one is ignored.
void CNBathyraAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    int index = -1;
    for (int i = 0; i < numControls; ++i)
        if (slider == &sliders[(size_t)i])
            index = i;
    if (index < 0)
        return;

    controlFrameChanged (index, frameForSlider (*slider));
}

juce::Rectangle<int> CNBathyraAudioProcessorEditor::repaintRegionFor (int index) const noexcept
{
    const auto& spec = controlSpecs[(size_t)index];
    auto region = scaledRect (spec.x, spec.y, spec.width, spec.height);
    for (const auto& shadowSpec : shadowSpecs)
        if (shadowSpec.controlIndex == index)
        {
            const auto shadowArea = scaledRect (shadowSpec.x, shadowSpec.y, shadowSpec.width, shadowSpec.height);
            // Empty rectangles are kept out of the union because their position alone would
            // stretch the region.
            if (shadowArea.getWidth () > 0 && shadowArea.getHeight () > 0)
                region = region.isEmpty () ? shadowArea : region.getUnion (shadowArea);
        }
    return region;
}

// Runs when a label's text editor closes. Empty text leaves the parameter alone, and the label
// then shows the current value again.
void CNBathyraAudioProcessorEditor::applyLabelText (int index)
{
    auto* parameter = parameterFor (index);
    if (parameter == nullptr)
        return;

    auto& label = valueLabels[(size_t)index];
    const auto text = label.getText ();
    if (text.isNotEmpty ())
    {
        // The gesture around the change lets the host record it as one complete edit. The parsed
        // value is already normalised, as the setter expects.
        parameter->beginChangeGesture ();
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
        parameter->endChangeGesture ();
    }
    // The parameter may have limited or rounded the entry, so its own wording replaces the typed
    // text.
    label.setText (parameter->getCurrentValueAsText (), juce::dontSendNotification);
}

void CNBathyraAudioProcessorEditor::openMidiLearn ()
{
    auto& manager = audioProcessor.midiLearnManager;
    // Learning starts before the overlay is built, because the overlay's constructor reads the
    // state to choose its button.
    manager.startLearning ();

    // The overlay starts at the editor's origin, so its click positions can be compared directly
    // with the slider bounds. Where sliders overlap, the lowest index wins.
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
    // The work is posted as a message instead of done here. If a click on the overlay's own button
    // ends the learning, the overlay is then deleted only after that button's handler has
    // returned.
    manager.onLearnStateChanged = [safeThis]
    {
        juce::MessageManager::callAsync (
            [safeThis]
            {
                // By the time the message runs, the editor may be closed or an earlier message may
                // have removed the overlay.
                if (safeThis == nullptr || safeThis->midiLearnOverlay == nullptr)
                    return;
                // The state is read now, not when the message was posted, so several waiting
                // messages all act on the latest one.
                if (safeThis->audioProcessor.midiLearnManager.getLearnState () != LearnState::idle)
                    safeThis->midiLearnOverlay->refresh ();
                else
                    safeThis->midiLearnOverlay.reset ();
            });
    };
}
