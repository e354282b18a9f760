// The editor, offscreen: layout in the design space, filmstrip frames, value labels, the preset
// strip, MIDI learn through the overlay, the glow, running without pictures, sharing of the
// decoded skin, and opening and closing while audio runs.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/PixelCompare.h"
#include "support/ProcessorHarness.h"
#include "support/RecordingPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace
{
using namespace EditorLayout;

bool isHorizontalRow (int row)
{
    return controlSpecs[(size_t)row].style == 1;
}

int rowOf (const char* parameterID)
{
    for (int i = 0; i < numControls; ++i)
        if (juce::String (controlSpecs[(size_t)i].parameterID) == parameterID)
            return i;
    return -1;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance ()->runDispatchLoopUntil (milliseconds);
}

struct ScopedTempFolder
{
    ScopedTempFolder ()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("bathyra-editor-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory ();
    }
    ~ScopedTempFolder () { folder.deleteRecursively (); }

    juce::File folder;
};

bool writePng (const juce::File& file, int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds (), colour);
    file.getParentDirectory ().createDirectory ();
    file.deleteFile ();
    juce::FileOutputStream out (file);
    return out.openedOk () && juce::PNGImageFormat ().writeImageToStream (image, out);
}

juce::MouseEvent mouseEventFor (juce::Component& component, juce::Point<float> position, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime ();
    return juce::MouseEvent (juce::Desktop::getInstance ().getMainMouseSource (), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downAt, now, 1, position != downAt);
}

// A click at a point of the editor, delivered to whichever component lies on top there.
void clickAt (juce::Component& root, juce::Point<int> point)
{
    auto* target = root.getComponentAt (point);
    ASSERT_NE (target, nullptr);
    const auto local = target->getLocalPoint (&root, point).toFloat ();
    target->mouseDown (mouseEventFor (*target, local, local));
    target->mouseUp (mouseEventFor (*target, local, local));
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp () override
    {
        // Tests draw from a folder of their choice; by default one without any picture.
        processor ().skinFolder = emptySkin.folder;
        openEditor ();
    }

    void TearDown () override { closeEditor (); }

    CNBathyraAudioProcessor& processor () { return harness.processor; }

    void openEditor ()
    {
        closeEditor ();
        editor.reset (dynamic_cast<CNBathyraAudioProcessorEditor*> (processor ().createEditor ()));
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true); // as in a host window, so hit tests find its children
    }

    void closeEditor ()
    {
        if (editor != nullptr)
        {
            processor ().editorBeingDeleted (editor.get ());
            editor.reset ();
        }
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor ().parameters.getParameter (id); }
    float value (const char* id) { return processor ().parameters.getRawParameterValue (id)->load (); }

    juce::Point<int> centreOf (const char* id) { return editor->getSlider (rowOf (id)).getBounds ().getCentre (); }

    void feedController (int controller, int channel, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear ();
        processor ().processBlock (buffer, midi);
    }

    ScopedTempFolder emptySkin;
    ProcessorHarness harness { 2, 48000.0, 512, CNBathyraAudioProcessorEditor::create };
    std::unique_ptr<CNBathyraAudioProcessorEditor> editor;
};

TEST_F (EditorTest, StartsAtDefaultSizeWithSixteenByNineLimits)
{
    EXPECT_EQ (editor->getWidth (), 1152);
    EXPECT_EQ (editor->getHeight (), 647);
    EXPECT_TRUE (editor->isResizable ());

    auto* limits = editor->getConstrainer ();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth (), 768);
    EXPECT_EQ (limits->getMinimumHeight (), 431);
    EXPECT_EQ (limits->getMaximumWidth (), 1920);
    EXPECT_EQ (limits->getMaximumHeight (), 1079);
    EXPECT_NEAR (limits->getFixedAspectRatio (), 16.0 / 9.0, 1.0e-6);

    // A host asking for an oversized window gets the largest allowed one, still 16:9.
    juce::Rectangle<int> bounds (0, 0, 4000, 3000);
    limits->checkBounds (bounds, editor->getBounds (), { 0, 0, 10000, 10000 }, false, false, true, true);
    EXPECT_LE (bounds.getWidth (), 1920);
    EXPECT_LE (bounds.getHeight (), 1079);
    EXPECT_NEAR ((double)bounds.getWidth () / bounds.getHeight (), 16.0 / 9.0, 0.01);
}

TEST_F (EditorTest, ControlsLabelsAndStripFollowTheDesignSpace)
{
    // 1152 x 647: (743, 220, 434, 417) scaled by 0.6 and 647 / 1080, rounded.
    EXPECT_EQ (editor->getSlider (rowOf ("depth")).getBounds (), juce::Rectangle<int> (446, 132, 260, 250));

    // The strip: design (753, 113, 414, 37) gives 248 x 22; its drop-down starts at 81.7 of 524.4.
    EXPECT_EQ (editor->getTaskbar ().getWidth (), 248);
    EXPECT_EQ (editor->getTaskbar ().getHeight (), 22);
    EXPECT_EQ (editor->getTaskbar ().getPresetBox ().getX (), 39);
    EXPECT_EQ (editor->getTaskbar ().getPresetBox ().getWidth (), 171);

    // At full width the horizontal label is a 120-unit box flush with the slider's right end.
    editor->setSize (1920, 1079);
    const auto mixLabel = editor->getValueLabel (rowOf ("mix")).getBounds ();
    EXPECT_EQ (mixLabel.getX (), 1074);
    EXPECT_EQ (mixLabel.getWidth (), 120);
    EXPECT_EQ (mixLabel.getHeight (), 26);

    editor->setSize (1920, 1080);
    EXPECT_EQ (editor->getValueLabel (rowOf ("resonance")).getBounds (), juce::Rectangle<int> (552, 850, 102, 26));
    EXPECT_EQ (editor->getSlider (rowOf ("output")).getBounds (), juce::Rectangle<int> (1309, 924, 251, 44));

}

// Values and the preset name stay readable: 16 pixels high at full size, at least 11 at the
// default size and 9 at the smallest (5 + 11 * the window's scale).
TEST_F (EditorTest, TextStaysReadableAtEverySize)
{
    struct Case
    {
        int width, height;
        float valueHeight, presetHeight;
    };
    const Case cases[] = {
        { 768, 431, 9.39f, 9.4f },
        { 1152, 647, 11.59f, 11.6f },
        { 1920, 1080, 16.0f, 16.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        for (int i = 0; i < numControls; ++i)
            EXPECT_NEAR (editor->getValueLabel (i).getFont ().getHeight (), c.valueHeight, 0.01f);

        // The drop-down shows the preset name in the label it holds.
        auto& box = editor->getTaskbar ().getPresetBox ();
        box.resized ();
        juce::Label* name = nullptr;
        for (auto* child : box.getChildren ())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                name = label;
        ASSERT_NE (name, nullptr);
        EXPECT_NEAR (name->getFont ().getHeight (), c.presetHeight, 0.01f);
        EXPECT_GE (name->getFont ().getHeight (), c.width == 1152 ? 11.0f : 9.0f);
    }
}

TEST_F (EditorTest, LabelFontIsTheEmbeddedTypeface)
{
    EXPECT_EQ (editor->getLabelFont ().getTypefaceName (), "DM Sans");
}

TEST_F (EditorTest, OverlayPanelGeometry)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> panel;
    };
    const Case cases[] = {
        { 1152, 647, { 259, 38, 633, 120 } },
        { 768, 431, { 173, 25, 422, 120 } },
        { 1920, 1079, { 640, 64, 640, 194 } },
    };

    editor->openMidiLearn ();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        auto* overlay = editor->getMidiLearnOverlay ();
        ASSERT_NE (overlay, nullptr);
        EXPECT_EQ (overlay->getBounds (), editor->getLocalBounds ());
        EXPECT_EQ (overlay->panelBounds (), c.panel);
    }

    editor->setSize (1152, 647);
    auto* overlay = editor->getMidiLearnOverlay ();
    EXPECT_EQ (overlay->getCancelButton ().getBounds (), juce::Rectangle<int> (520, 114, 110, 30));
    EXPECT_EQ (overlay->getOkButton ().getBounds (), juce::Rectangle<int> (520, 114, 110, 30));
    EXPECT_EQ (overlay->textArea (), juce::Rectangle<int> (283, 54, 585, 44));
}

TEST_F (EditorTest, FilmstripFrameFollowsEveryControl)
{
    // The controls follow their parameters on the editor's timer.
    for (int i = 0; i < numControls; ++i)
    {
        const auto* id = controlSpecs[(size_t)i].parameterID;
        SCOPED_TRACE (id);
        auto& p = parameter (id);

        p.setValueNotifyingHost (0.0f);
        editor->timerCallback ();
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)i], 0);
        p.setValueNotifyingHost (1.0f);
        editor->timerCallback ();
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)i], 127);
    }

    // A quarter of the way along is the first frame of the second strip file.
    for (const auto* id : { "mix", "wet", "depth" })
    {
        SCOPED_TRACE (id);
        parameter (id).setValueNotifyingHost (0.25f);
        editor->timerCallback ();
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf (id)], 32);
        // Frames are cut by truncation: just short of a quarter is still the first file's last frame.
        harness.set (id, 24.99f);
        editor->timerCallback ();
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf (id)], 31);
    }
}

TEST_F (EditorTest, SliderChangeRepaintsItsControlAndShadowOnly)
{
    // mix at 1152 x 647: control (726, 924, 468, 44) -> (436, 554, 281, 26); its shadow
    // (576, 796, 768, 284) -> (346, 477, 461, 170), which holds the control.
    EXPECT_EQ (editor->repaintRegionFor (rowOf ("mix")), juce::Rectangle<int> (346, 477, 461, 170));
    // The side-panel slider's shadow reaches beyond it on both sides.
    EXPECT_EQ (editor->repaintRegionFor (rowOf ("wavesMode")), juce::Rectangle<int> (39, 126, 387, 180));
    // No shadow: the control's own rectangle.
    EXPECT_EQ (editor->repaintRegionFor (rowOf ("depth")), juce::Rectangle<int> (446, 132, 260, 250));
    EXPECT_EQ (editor->repaintRegionFor (rowOf ("lfoRate")), editor->getSlider (rowOf ("lfoRate")).getBounds ());
}

TEST_F (EditorTest, TimerPicksUpChangesMadeBehindTheSlidersBack)
{
    auto& slider = editor->getSlider (rowOf ("damp"));
    slider.removeListener (editor.get ());
    slider.setValue (slider.getMaximum (), juce::dontSendNotification);
    EXPECT_NE (editor->getSkin ().currentFrame[(size_t)rowOf ("damp")], 127);

    editor->timerCallback ();
    EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf ("damp")], 127);
    slider.addListener (editor.get ());
}

// What the processor's listeners hear: the host's view of gestures and values.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("change " + juce::String (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }

    // The events with runs of repeated changes folded into one.
    juce::String summary () const
    {
        juce::StringArray folded;
        for (const auto& e : events)
            if (folded.isEmpty () || folded[folded.size () - 1] != e || !e.startsWith ("change"))
                folded.add (e);
        return folded.joinIntoString (", ");
    }

    juce::StringArray events;
};

TEST_F (EditorTest, DragsAndDoubleClicksReachTheHostAsGestures)
{
    HostRecorder host;
    processor ().addListener (&host);

    for (const auto* id : { "wet", "depth", "slope" })
    {
        SCOPED_TRACE (id);
        host.events.clear ();
        const int index = parameter (id).getParameterIndex ();
        const auto indexText = juce::String (index);
        auto& slider = editor->getSlider (rowOf (id));
        const auto start = slider.getLocalBounds ().getCentre ().toFloat ();
        // Far enough down for a step of a choice.
        const auto end = start + (controlSpecs[(size_t)rowOf (id)].style == 1 ? juce::Point<float> (-100.0f, 0.0f)
                                                                              : juce::Point<float> (0.0f, 100.0f));
        const float before = parameter (id).getValue ();
        slider.mouseDown (mouseEventFor (slider, start, start));
        slider.mouseDrag (mouseEventFor (slider, (start + end) * 0.5f, start));
        slider.mouseDrag (mouseEventFor (slider, end, start));
        slider.mouseUp (mouseEventFor (slider, end, start));
        EXPECT_LT (parameter (id).getValue (), before);
        EXPECT_EQ (host.summary (), "begin " + indexText + ", change " + indexText + ", end " + indexText);

        // A double-click puts the default back, as one gesture.
        host.events.clear ();
        slider.mouseDoubleClick (mouseEventFor (slider, end, end));
        EXPECT_FLOAT_EQ (parameter (id).getValue (), parameter (id).getDefaultValue ());
        EXPECT_EQ (host.summary (), "begin " + indexText + ", change " + indexText + ", end " + indexText);
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf (id)], CNBathyraAudioProcessorEditor::frameForSlider (slider));
    }
    processor ().removeListener (&host);
}

const juce::Point<int> windowSizes[] = { { 768, 431 }, { 1152, 647 }, { 1920, 1079 } };

// A drag with the mouse on one control, as the framework delivers it.
void drag (juce::Slider& slider, juce::Point<float> from, juce::Point<float> to)
{
    slider.mouseDown (mouseEventFor (slider, from, from));
    slider.mouseDrag (mouseEventFor (slider, (from + to) * 0.5f, from));
    slider.mouseDrag (mouseEventFor (slider, to, from));
    slider.mouseUp (mouseEventFor (slider, to, from));
}

// Where the thumb of horizontal slider `row` shows in the window for the frame it shows (the
// pictures put frame k at k / 127 of the travel).
float thumbX (CNBathyraAudioProcessorEditor& editor, int row)
{
    const auto& spec = controlSpecs[(size_t)row];
    const auto& slider = editor.getSlider (row);
    const float frame = (float)editor.getSkin ().currentFrame[(size_t)row];
    return (float)slider.getX ()
           + (sliderThumbInset (spec.height) + frame / (float)(framesPerControl - 1) * sliderThumbTravel (spec))
                 * (float)slider.getWidth () / spec.width;
}

TEST_F (EditorTest, HorizontalThumbsStayUnderThePointerAtEverySize)
{
    for (const auto size : windowSizes)
    {
        editor->setSize (size.x, size.y);
        for (int row = 0; row < numControls; ++row)
        {
            if (!isHorizontalRow (row))
                continue;
            const auto& spec = controlSpecs[(size_t)row];
            SCOPED_TRACE (juce::String (spec.parameterID) + " at " + size.toString ());
            auto& p = parameter (spec.parameterID);
            auto& slider = editor->getSlider (row);
            const float travel = sliderThumbTravel (spec) * (float)slider.getWidth () / spec.width;

            // Grab the thumb a quarter of the way along and move it right by 40 % of its travel.
            p.setValueNotifyingHost (0.25f);
            editor->timerCallback ();
            const float before = thumbX (*editor, row);
            const juce::Point<float> grab (before - (float)slider.getX (), (float)slider.getHeight () * 0.5f);
            const float distance = 0.4f * travel;
            drag (slider, grab, grab.translated (distance, 0.0f));

            // Within one frame's step, or half the distance between a choice's options.
            const int steps = p.getNumSteps ();
            const float tolerance = steps > 1 && steps < 20 ? 0.5f * travel / (float)(steps - 1) + 1.0f
                                                            : travel / (float)(framesPerControl - 1) + 1.0f;
            EXPECT_NEAR (thumbX (*editor, row), before + distance, tolerance);
        }
    }
}

TEST_F (EditorTest, KnobsTakeTheSameShareOfTheWindowAtEverySize)
{
    for (const auto* id : { "depth", "resonance", "lfoRate", "lfoDepth" })
    {
        std::vector<float> moved;
        for (const auto size : windowSizes)
        {
            SCOPED_TRACE (juce::String (id) + " at " + size.toString ());
            editor->setSize (size.x, size.y);
            auto& p = parameter (id);
            auto& slider = editor->getSlider (rowOf (id));
            p.setValueNotifyingHost (0.2f);
            editor->timerCallback ();
            const float before = slider.valueToProportionOfLength (slider.getValue ());

            // Up by a tenth of the window's height.
            const auto centre = slider.getLocalBounds ().getCentre ().toFloat ();
            drag (slider, centre, centre.translated (0.0f, -0.1f * (float)size.y));
            moved.push_back ((float)slider.valueToProportionOfLength (slider.getValue ()) - before);
        }
        EXPECT_NEAR (moved[0], 0.1f * designHeight / rotaryDragExtent, 0.01f) << id;
        EXPECT_NEAR (moved[1], moved[0], 0.01f) << id;
        EXPECT_NEAR (moved[2], moved[0], 0.01f) << id;
    }
}

TEST_F (EditorTest, SlidersMapValuesAsTheirParametersDo)
{
    for (int i = 0; i < numControls; ++i)
    {
        const auto* id = controlSpecs[(size_t)i].parameterID;
        SCOPED_TRACE (id);
        auto& p = parameter (id);
        auto& slider = editor->getSlider (i);
        EXPECT_EQ (slider.getMinimum (), p.getNormalisableRange ().start);
        EXPECT_EQ (slider.getMaximum (), p.getNormalisableRange ().end);
        // The frame a control shows is its slider's proportion: the parameter's normalised value.
        for (const float proportion : { 0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f })
        {
            const float value = p.convertFrom0to1 (proportion);
            EXPECT_NEAR (slider.valueToProportionOfLength (value), p.convertTo0to1 (value), 1.0e-5) << value;
        }
    }
}

TEST_F (EditorTest, ChangesFromAnyThreadReachTheSliderOnTheNextTick)
{
    auto& slider = editor->getSlider (rowOf ("damp"));
    const double shown = slider.getValue ();
    std::thread host ([this] { parameter ("damp").setValueNotifyingHost (0.8f); });
    host.join ();
    EXPECT_EQ (slider.getValue (), shown) << "the slider moved outside the editor's timer";

    editor->timerCallback ();
    EXPECT_FLOAT_EQ ((float)slider.valueToProportionOfLength (slider.getValue ()), 0.8f);
    EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf ("damp")], (int)(0.8f * 128.0f));
}

TEST_F (EditorTest, LabelsShowTheParameterText)
{
    harness.set ("preDelay", 12.5f);
    editor->timerCallback ();
    EXPECT_EQ (editor->getValueLabel (rowOf ("preDelay")).getText (), parameter ("preDelay").getCurrentValueAsText ());
    EXPECT_EQ (editor->getValueLabel (rowOf ("wet")).getText (), "35.0 %");
}

// The label's text editor cannot take focus offscreen, so these close it as the framework does:
// Return replaces the label's text with the typed text and then runs onEditorHide; Escape runs
// onEditorHide while the label still holds the text it showed before.
TEST_F (EditorTest, ReturnCommitsTheTypedValue)
{
    auto& label = editor->getValueLabel (rowOf ("wet"));
    ASSERT_TRUE (label.onEditorHide);
    label.setText ("30", juce::dontSendNotification);
    label.onEditorHide ();

    EXPECT_NEAR (value ("wet"), 30.0f, 1.0e-4f);
    EXPECT_EQ (label.getText (), "30.0 %");

    // Each label commits to its own parameter, in that parameter's own format.
    auto& mixLabel = editor->getValueLabel (rowOf ("mix"));
    mixLabel.setText ("42", juce::dontSendNotification);
    mixLabel.onEditorHide ();
    EXPECT_NEAR (value ("mix"), 42.0f, 1.0e-4f);
    EXPECT_EQ (mixLabel.getText (), "42.0 %");
    EXPECT_NEAR (value ("wet"), 30.0f, 1.0e-4f);
}

TEST_F (EditorTest, EscapeKeepsTheValueTheLabelShowed)
{
    harness.set ("wet", 47.26f);
    editor->timerCallback ();
    auto& label = editor->getValueLabel (rowOf ("wet"));
    ASSERT_EQ (label.getText (), "47.3 %");

    label.onEditorHide ();

    EXPECT_NEAR (value ("wet"), 47.3f, 0.006f);
    EXPECT_EQ (label.getText (), "47.3 %");
}

// Where a label's letters are: the bounding box of its pixels that `isInk` picks.
template <typename IsInk>
juce::Rectangle<int> inkBounds (const juce::Image& image, IsInk&& isInk)
{
    int x0 = image.getWidth (), y0 = image.getHeight (), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight (); ++y)
        for (int x = 0; x < image.getWidth (); ++x)
            if (isInk (image.getPixelAt (x, y)))
                x0 = juce::jmin (x0, x), y0 = juce::jmin (y0, y), x1 = juce::jmax (x1, x), y1 = juce::jmax (y1, y);
    return x1 < x0 ? juce::Rectangle<int> () : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

TEST_F (EditorTest, ValueEditorKeepsTheLabelsAlignment)
{
    for (const auto size : { juce::Point<int> (1152, 647), juce::Point<int> (1920, 1079) })
        for (const auto* id : { "wet", "mix", "depth", "resonance" })
        {
            SCOPED_TRACE (juce::String (id) + " at " + size.toString ());
            editor->setSize (size.x, size.y);
            auto& label = editor->getValueLabel (rowOf (id));
            label.setColour (juce::Label::textColourId, juce::Colours::white);
            const auto shown = inkBounds (label.createComponentSnapshot (label.getLocalBounds ()),
                                          [] (juce::Colour c) { return c.getAlpha () > 100; });

            label.showEditor ();
            ASSERT_NE (label.getCurrentTextEditor (), nullptr);
            label.getCurrentTextEditor ()->setHighlightedRegion ({}); // the selection would hide the letters
            const auto typing = inkBounds (label.createComponentSnapshot (label.getLocalBounds ()),
                                           [] (juce::Colour c) { return c.getBrightness () > 0.6f; });
            label.hideEditor (true);

            ASSERT_FALSE (shown.isEmpty ());
            ASSERT_FALSE (typing.isEmpty ());
            if (label.getJustificationType ().testFlags (juce::Justification::right))
                EXPECT_NEAR (typing.getRight (), shown.getRight (), 1);
            else
                EXPECT_NEAR (typing.getCentreX (), shown.getCentreX (), 1);
            EXPECT_NEAR (typing.getCentreY (), shown.getCentreY (), 1);
            EXPECT_NEAR (typing.getHeight (), shown.getHeight (), 1);
        }
}

TEST_F (EditorTest, UnreadableTextLeavesTheLabelShowingTheParameter)
{
    auto& label = editor->getValueLabel (rowOf ("mix"));
    label.setText ("", juce::dontSendNotification);
    editor->applyLabelText (rowOf ("mix"));
    EXPECT_NEAR (value ("mix"), 100.0f, 1.0e-4f);
    EXPECT_EQ (label.getText (), parameter ("mix").getCurrentValueAsText ());
}

TEST_F (EditorTest, DropDownShowsDefaultThenFollowsTheButtons)
{
    auto& strip = editor->getTaskbar ();
    auto& box = strip.getPresetBox ();
    EXPECT_EQ (box.getText (), "Default");
    EXPECT_EQ (box.getSelectedItemIndex (), -1);
    ASSERT_GT (box.getNumItems (), 1);

    strip.getNextButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (box.getSelectedItemIndex (), 0);
    EXPECT_EQ (box.getText (), "001 - Abyssal Drift");

    strip.getNextButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (box.getSelectedItemIndex (), 1);
    EXPECT_EQ (box.getText (), box.getItemText (1));

    strip.getPreviousButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (box.getSelectedItemIndex (), 0);

    strip.getPreviousButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (box.getSelectedItemIndex (), -1);
    EXPECT_EQ (box.getText (), "Default");

    // Choosing from the list loads that entry; a reopened editor shows it again.
    box.setSelectedItemIndex (4, juce::sendNotificationSync);
    EXPECT_EQ (box.getSelectedItemIndex (), 4);
    openEditor ();
    EXPECT_EQ (editor->getTaskbar ().getPresetBox ().getSelectedItemIndex (), 4);
    EXPECT_EQ (editor->getTaskbar ().getPresetBox ().getText (), "005 - Bathyra's Lair");
}

TEST_F (EditorTest, MenuItemsRunTheirActions)
{
    auto& strip = editor->getTaskbar ();
    auto menu = strip.createMenu ();

    juce::StringArray texts;
    juce::Array<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next ();)
    {
        const auto& item = it.getItem ();
        texts.add (item.isSeparator ? "-" : item.text);
        ids.add (item.itemID);
        EXPECT_FALSE (item.isTicked);
        if (!item.isSeparator)
            EXPECT_TRUE (item.isEnabled);
    }
    EXPECT_EQ (texts.joinIntoString ("|"), "Load Preset...|Reset to Default|-|MIDI Learn...|Clear All MIDI Mappings");

    int learn = 0, clear = 0;
    strip.onMidiLearn = [&] { ++learn; };
    strip.onClearMidiMappings = [&] { ++clear; };
    strip.handleMenuResult (ids[texts.indexOf ("MIDI Learn...")]);
    EXPECT_EQ (learn, 1);
    EXPECT_EQ (clear, 0);
    strip.handleMenuResult (ids[texts.indexOf ("Clear All MIDI Mappings")]);
    EXPECT_EQ (learn, 1);
    EXPECT_EQ (clear, 1);
    strip.handleMenuResult (0);
    EXPECT_EQ (learn + clear, 2);

    // "Reset to Default" puts every parameter back and the strip shows "Default".
    strip.getNextButton ().triggerClick ();
    pump (50);
    harness.set ("wet", 3.0f);
    strip.handleMenuResult (ids[texts.indexOf ("Reset to Default")]);
    EXPECT_NEAR (value ("wet"), 35.0f, 1.0e-4f);
    EXPECT_EQ (strip.getPresetBox ().getText (), "Default");
}

TEST_F (EditorTest, MidiLearnFullFlow)
{
    auto& manager = processor ().midiLearnManager;
    editor->getTaskbar ().handleMenuResult (TaskbarComponent::midiLearnItem);

    auto* overlay = editor->getMidiLearnOverlay ();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (manager.getLearnState (), LearnState::waitingForController);
    EXPECT_EQ (overlay->messageText (), "Touch a MIDI control to begin");
    EXPECT_TRUE (overlay->getCancelButton ().isVisible ());
    EXPECT_FALSE (overlay->getOkButton ().isVisible ());

    // Before a controller was touched a click on a control neither maps nor moves it.
    const float depthBefore = value ("depth");
    clickAt (*editor, centreOf ("depth"));
    EXPECT_EQ (manager.getLearnState (), LearnState::waitingForController);
    EXPECT_TRUE (manager.getMappings ().empty ());
    EXPECT_EQ (value ("depth"), depthBefore);

    feedController (74, 1, 64);
    manager.timerCallback ();
    pump (50);
    EXPECT_EQ (manager.getLearnState (), LearnState::waitingForParameter);
    ASSERT_EQ (editor->getMidiLearnOverlay (), overlay);
    EXPECT_EQ (overlay->messageText (), "Now touch a control in the plugin");

    // A click inside the panel is not a pick, even where a control lies beneath it.
    clickAt (*editor, overlay->panelBounds ().getCentre ());
    EXPECT_EQ (manager.getLearnState (), LearnState::waitingForParameter);

    clickAt (*editor, centreOf ("depth"));
    EXPECT_EQ (manager.getLearnState (), LearnState::mapped);
    const auto mappings = manager.getMappings ();
    ASSERT_EQ (mappings.size (), 1u);
    EXPECT_EQ (mappings[0].controllerNumber, 74);
    EXPECT_EQ (mappings[0].channel, 1);
    EXPECT_EQ (mappings[0].parameterID, "depth");

    pump (50);
    EXPECT_EQ (overlay->messageText (), "Depth is now mapped to CC 74  (Ch 1)");
    EXPECT_TRUE (overlay->getOkButton ().isVisible ());
    EXPECT_FALSE (overlay->getCancelButton ().isVisible ());

    overlay->getOkButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (manager.getLearnState (), LearnState::idle);
    EXPECT_EQ (editor->getMidiLearnOverlay (), nullptr);

    // The mapping now drives the control.
    feedController (74, 1, 127);
    manager.timerCallback ();
    EXPECT_NEAR (value ("depth"), 100.0f, 1.0e-3f);

    // The menu's clear item removes it, without an overlay.
    editor->getTaskbar ().handleMenuResult (TaskbarComponent::clearMidiMappingsItem);
    EXPECT_TRUE (manager.getMappings ().empty ());
    EXPECT_EQ (editor->getMidiLearnOverlay (), nullptr);
}

TEST_F (EditorTest, CancelEndsLearningAndRemovesTheOverlay)
{
    editor->openMidiLearn ();
    ASSERT_NE (editor->getMidiLearnOverlay (), nullptr);
    editor->getMidiLearnOverlay ()->getCancelButton ().triggerClick ();
    pump (50);
    EXPECT_EQ (processor ().midiLearnManager.getLearnState (), LearnState::idle);
    EXPECT_EQ (editor->getMidiLearnOverlay (), nullptr);
}

TEST_F (EditorTest, MidiLearnTwiceLeavesOneOverlay)
{
    editor->openMidiLearn ();
    editor->openMidiLearn ();
    pump (50);

    int overlays = 0;
    for (auto* child : editor->getChildren ())
        if (dynamic_cast<MidiLearnOverlay*> (child) != nullptr)
            ++overlays;
    EXPECT_EQ (overlays, 1);
    auto* overlay = editor->getMidiLearnOverlay ();
    ASSERT_NE (overlay, nullptr);
    // Above every control, label and the strip (only the always-on-top resize corner may be higher).
    const int overlayIndex = editor->getIndexOfChildComponent (overlay);
    for (int i = 0; i < numControls; ++i)
    {
        EXPECT_LT (editor->getIndexOfChildComponent (&editor->getSlider (i)), overlayIndex);
        EXPECT_LT (editor->getIndexOfChildComponent (&editor->getValueLabel (i)), overlayIndex);
    }
    EXPECT_LT (editor->getIndexOfChildComponent (&editor->getTaskbar ()), overlayIndex);
}

TEST_F (EditorTest, StateChangeAfterTheEditorClosedIsHarmless)
{
    editor->openMidiLearn ();
    auto& manager = processor ().midiLearnManager;
    feedController (10, 3, 1);
    manager.timerCallback (); // posts the editor's handler
    closeEditor ();
    pump (50);
    EXPECT_FALSE (manager.onLearnStateChanged);
    manager.stopLearning ();
    EXPECT_EQ (manager.getLearnState (), LearnState::idle);
}

TEST_F (EditorTest, GlowRisesAndComesToRest)
{
    harness.set ("mix", 0.0f);
    auto loud = makeConstant (2, 512, 1.5f);
    harness.processBlock (loud);
    ASSERT_EQ (processor ().getOutputPeakLevel (), 1.0f);

    // Each tick closes 35 % of the remaining distance until a step would be 0.004 or less.
    float expected = 0.0f;
    for (int tick = 0; tick < 40; ++tick)
    {
        editor->timerCallback ();
        const float step = (1.0f - expected) * 0.35f;
        if (step > 0.004f)
            expected += step;
        ASSERT_NEAR (editor->getGlowOpacity (), expected, 1.0e-5f) << "tick " << tick;
    }
    EXPECT_GT (editor->getGlowOpacity (), 0.989f);
    EXPECT_LT (editor->getGlowOpacity (), 0.993f);

    for (int block = 0; block < 300; ++block)
    {
        auto silence = makeConstant (2, 512, 0.0f);
        harness.processBlock (silence);
    }
    ASSERT_LT (processor ().getOutputPeakLevel (), 1.0e-9f);

    for (int tick = 0; tick < 40; ++tick)
        editor->timerCallback ();
    EXPECT_GT (editor->getGlowOpacity (), 0.007f);
    EXPECT_LT (editor->getGlowOpacity (), 0.011f);
}

TEST_F (EditorTest, WithoutPicturesEveryControlStillDrags)
{
    const auto& skin = editor->getSkin ();
    EXPECT_FALSE (skin.background.isValid ());
    EXPECT_FALSE (skin.glow.isValid ());

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds ());
    EXPECT_EQ (snapshot.getPixelAt (20, 300), juce::Colour (0xFF000000));

    for (int i = 0; i < numControls; ++i)
    {
        const auto* id = controlSpecs[(size_t)i].parameterID;
        SCOPED_TRACE (id);
        auto& slider = editor->getSlider (i);
        const float before = parameter (id).getValue ();

        // Drag away from the nearer end of the range, far enough for a step of any choice.
        const float direction = before < 0.5f ? 1.0f : -1.0f;
        const auto start = slider.getLocalBounds ().getCentre ().toFloat ();
        const auto end = controlSpecs[(size_t)i].style == 1 ? start + juce::Point<float> (direction * 200.0f, 0.0f)
                                                            : start - juce::Point<float> (0.0f, direction * 200.0f);

        auto* target = editor->getComponentAt (slider.getBounds ().getCentre ());
        ASSERT_EQ (target, &slider);
        slider.mouseDown (mouseEventFor (slider, start, start));
        slider.mouseDrag (mouseEventFor (slider, end, start));
        slider.mouseUp (mouseEventFor (slider, end, start));

        const float after = parameter (id).getValue ();
        EXPECT_GT ((after - before) * direction, 0.1f) << before << " -> " << after;
    }
}

TEST_F (EditorTest, OpeningAndClosingWhileAudioRuns)
{
    std::atomic<bool> running{ true };
    std::atomic<bool> finite{ true };
    std::thread audio (
        [&]
        {
            auto buffer = makeNoise (2, 256, 0.5f);
            juce::MidiBuffer midi;
            while (running.load ())
            {
                auto block = buffer;
                processor ().processBlock (block, midi);
                if (!allFinite (block))
                    finite = false;
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        openEditor ();
        editor->setSize (768 + round * 20, (768 + round * 20) * 9 / 16);
        editor->getTaskbar ().getNextButton ().triggerClick ();
        if (round % 3 == 0)
            editor->openMidiLearn ();
        pump (40);
        (void)editor->createComponentSnapshot (editor->getLocalBounds ());
        closeEditor ();
    }

    running = false;
    audio.join ();
    processor ().midiLearnManager.stopLearning ();
    EXPECT_TRUE (finite.load ());
    EXPECT_FALSE (processor ().midiLearnManager.onLearnStateChanged);
    // With the last editor gone, nothing holds the decoded skin any more.
    EXPECT_EQ (skinUseCount (emptySkin.folder), 0);
}

TEST (SkinImagesTest, LoadedOncePerFolderAndReleasedWithTheLastUser)
{
    ScopedTempFolder skinFolder;
    const auto base = skinFolder.folder.getChildFile ("Bathyra_Base.png");
    ASSERT_TRUE (writePng (base, 64, 36, juce::Colours::darkblue));
    ASSERT_TRUE (writePng (skinFolder.folder.getChildFile ("Filmstrips/Knob_3_filmstrip_q2.png"), 32 * 4, 4,
                           juce::Colours::white));
    ASSERT_TRUE (writePng (skinFolder.folder.getChildFile ("Filmstrips/Slider_In_shadow_filmstrip_q4.png"), 32 * 2, 2,
                           juce::Colours::grey));

    {
        SkinImages first, second;
        loadSkinImages (first, skinFolder.folder);
        loadSkinImages (second, skinFolder.folder);

        ASSERT_TRUE (first.background.isValid ());
        EXPECT_EQ (first.background.getWidth (), 64);
        EXPECT_TRUE (first.filmstrip[(size_t)rowOf ("lfoShape")][1].isValid ());
        EXPECT_FALSE (first.filmstrip[(size_t)rowOf ("lfoShape")][0].isValid ());
        EXPECT_TRUE (first.shadow[(size_t)rowOf ("input")][3].isValid ());
        EXPECT_FALSE (first.glow.isValid ());

        // One decoded set: both records point at the same pixels.
        EXPECT_EQ (first.background.getPixelData (), second.background.getPixelData ());
        EXPECT_EQ (skinUseCount (skinFolder.folder), 2);

        // A copy shares the pictures but keeps its own frame numbers, starting at 0.
        first.currentFrame[3] = 77;
        SkinImages copy (first);
        EXPECT_EQ (copy.currentFrame[3], 0);
        EXPECT_EQ (copy.background.getPixelData (), first.background.getPixelData ());
        EXPECT_EQ (skinUseCount (skinFolder.folder), 3);
    }
    EXPECT_EQ (skinUseCount (skinFolder.folder), 0);

    // Once released, the folder is read again.
    ASSERT_TRUE (writePng (base, 48, 27, juce::Colours::darkblue));
    SkinImages again;
    loadSkinImages (again, skinFolder.folder);
    EXPECT_EQ (again.background.getWidth (), 48);
}

// Processors decode nothing (hosts create them to scan the plug-in, offline renders never open a
// window); the first editor decodes the skin, every further editor shares it, and it goes with
// the last editor.
TEST (SkinImagesTest, DecodedWhenTheFirstEditorOpensAndSharedByAllEditors)
{
    ScopedTempFolder skinFolder;
    ASSERT_TRUE (writePng (skinFolder.folder.getChildFile ("Bathyra_Base.png"), 64, 36, juce::Colours::darkblue));

    auto a = std::make_unique<CNBathyraAudioProcessor> (CNBathyraAudioProcessorEditor::create);
    auto b = std::make_unique<CNBathyraAudioProcessor> (CNBathyraAudioProcessorEditor::create);
    a->skinFolder = skinFolder.folder;
    b->skinFolder = skinFolder.folder;
    EXPECT_EQ (skinUseCount (skinFolder.folder), 0);

    std::unique_ptr<CNBathyraAudioProcessorEditor> first (dynamic_cast<CNBathyraAudioProcessorEditor*> (a->createEditor ()));
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (skinUseCount (skinFolder.folder), 1);
    // Its first paint already shows the picture.
    const auto painted = first->createComponentSnapshot (first->getLocalBounds ());
    EXPECT_EQ (painted.getPixelAt (painted.getWidth () / 2, painted.getHeight () / 2), juce::Colours::darkblue);

    std::unique_ptr<CNBathyraAudioProcessorEditor> second (dynamic_cast<CNBathyraAudioProcessorEditor*> (b->createEditor ()));
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (skinUseCount (skinFolder.folder), 2);
    EXPECT_EQ (first->getSkin ().background.getPixelData (), second->getSkin ().background.getPixelData ());

    a->editorBeingDeleted (first.get ());
    first.reset ();
    EXPECT_EQ (skinUseCount (skinFolder.folder), 1);
    b->editorBeingDeleted (second.get ());
    second.reset ();
    EXPECT_EQ (skinUseCount (skinFolder.folder), 0);
}

// Every picture of the skin, decoded side by side, lands in its own place.
TEST (SkinImagesTest, EveryPictureLandsInItsPlace)
{
    ScopedTempFolder skinFolder;
    // Each picture is as wide as 32 frames of a width that names it, so a mix-up shows.
    int serial = 1;
    std::map<const juce::Image*, int> expectedWidth;
    SkinImages skin;
    const auto strips = skinFolder.folder.getChildFile ("Filmstrips");
    for (size_t i = 0; i < controlSpecs.size (); ++i)
        for (int n = 1; n <= 4; ++n, ++serial)
        {
            ASSERT_TRUE (writePng (strips.getChildFile (juce::String (controlSpecs[i].assetName) + "_filmstrip_q"
                                                        + juce::String (n) + ".png"),
                                   32 * serial, 2, juce::Colours::white));
            expectedWidth[&skin.filmstrip[i][(size_t)n - 1]] = 32 * serial;
        }
    for (const auto& spec : shadowSpecs)
        for (int n = 1; n <= 4; ++n, ++serial)
        {
            const auto i = (size_t)spec.controlIndex;
            ASSERT_TRUE (writePng (strips.getChildFile (juce::String (controlSpecs[i].assetName)
                                                        + "_shadow_filmstrip_q" + juce::String (n) + ".png"),
                                   32 * serial, 2, juce::Colours::grey));
            expectedWidth[&skin.shadow[i][(size_t)n - 1]] = 32 * serial;
        }
    ASSERT_TRUE (writePng (skinFolder.folder.getChildFile ("Bathyra_Base.png"), 7, 3, juce::Colours::darkblue));
    ASSERT_TRUE (writePng (skinFolder.folder.getChildFile ("Bathyra_Glow.png"), 9, 5, juce::Colours::white));

    loadSkinImages (skin, skinFolder.folder);
    EXPECT_EQ (skin.background.getWidth (), 7);
    EXPECT_EQ (skin.glow.getWidth (), 9);
    for (const auto& [image, width] : expectedWidth)
        EXPECT_EQ (image->getWidth (), width);
}

// Pixel checks on the generated skin, when the build has drawn it.
class SkinnedEditorTest : public EditorTest
{
protected:
    void SetUp () override
    {
#ifdef BATHYRA_SKIN_DIR
        skinFolder = juce::File (BATHYRA_SKIN_DIR);
#endif
        if (!skinFolder.getChildFile ("Bathyra_Base.png").existsAsFile ())
            GTEST_SKIP () << "no generated skin at " << skinFolder.getFullPathName ();
        processor ().skinFolder = skinFolder;
        openEditor ();
    }

    juce::Image snapshot ()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds (), true, 1.0f);
    }

    juce::Image settledAt (float level);

    juce::File skinFolder;
};

// The window as the editor paints it itself, without its children.
juce::Image paintedWindow (CNBathyraAudioProcessorEditor& editor)
{
    juce::Image image (juce::Image::RGB, editor.getWidth (), editor.getHeight (), true);
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}

// Every picture drawn straight into the window with the framework's transformed image drawing, as
// the editor drew its skin before it kept it in images: the picture the cached one must match.
juce::Image drawnDirectly (const SkinImages& skin, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xFF000000));
    const float sx = (float)width / designWidth, sy = (float)height / designHeight;
    if (skin.background.isValid ())
        g.drawImage (skin.background, 0, 0, width, height, 0, 0, skin.background.getWidth (),
                     skin.background.getHeight ());

    const auto drawFrame = [&] (const SkinImages::Quarters& quarters, int frame, juce::Rectangle<float> area)
    {
        const auto& picture = quarters[(size_t)juce::jlimit (0, 3, frame / 32)];
        if (!picture.isValid ())
            return;
        const float fw = (float)picture.getWidth () / 32.0f;
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area.toNearestInt ());
        g.drawImageTransformed (picture, juce::AffineTransform::translation (-(float)(frame % 32) * fw, 0.0f)
                                             .scaled (area.getWidth () / fw, area.getHeight () / (float)picture.getHeight ())
                                             .translated (area.getX (), area.getY ()));
    };
    for (const auto& shadow : shadowSpecs)
        drawFrame (skin.shadow[(size_t)shadow.controlIndex], skin.currentFrame[(size_t)shadow.controlIndex],
                   { shadow.x * sx, shadow.y * sy, shadow.width * sx, shadow.height * sy });
    for (int i = 0; i < numControls; ++i)
    {
        const auto& spec = controlSpecs[(size_t)i];
        drawFrame (skin.filmstrip[(size_t)i], skin.currentFrame[(size_t)i],
                   { spec.x * sx, spec.y * sy, spec.width * sx, spec.height * sy });
    }
    return image;
}

double luma (juce::Colour c) { return 0.2126 * c.getRed () + 0.7152 * c.getGreen () + 0.0722 * c.getBlue (); }

struct Levels
{
    double mean = 0.0, deviation = 0.0;
};

// Grey levels of the pixels of `area` that `include` accepts.
template <typename Include>
Levels greyLevels (const juce::Image& image, juce::Rectangle<int> area, Include&& include)
{
    double sum = 0.0, squares = 0.0;
    int n = 0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
            if (include (x, y))
            {
                const double l = luma (image.getPixelAt (x, y));
                sum += l;
                squares += l * l;
                ++n;
            }
    Levels levels;
    if (n > 0)
    {
        levels.mean = sum / n;
        levels.deviation = std::sqrt (std::max (0.0, squares / n - levels.mean * levels.mean));
    }
    return levels;
}

Levels greyLevels (const juce::Image& image, juce::Rectangle<int> area)
{
    return greyLevels (image, area, [] (int, int) { return true; });
}

TEST_F (SkinnedEditorTest, KeptPictureMatchesDrawingEveryPictureDirectly)
{
    juce::Random random (41);
    for (const auto size : { juce::Point<int> (768, 431), juce::Point<int> (1152, 647), juce::Point<int> (1001, 563),
                             juce::Point<int> (1920, 1079) })
    {
        SCOPED_TRACE (size.toString ());
        for (auto* p : processor ().getParameters ())
            p->setValueNotifyingHost (random.nextFloat ());
        editor->timerCallback ();
        editor->setSize (size.x, size.y);

        const auto kept = paintedWindow (*editor);
        const auto direct = drawnDirectly (editor->getSkin (), size.x, size.y);
        const auto d = comparePixels (kept, direct, kept.getBounds ());
        EXPECT_LE (d.largest, 2);
        EXPECT_LT (d.mean, 0.01);
    }
}

// On a display with twice as many pixels, the picture is kept at the display's resolution: the
// same pixels as a window of twice the size.
TEST_F (SkinnedEditorTest, KeptPictureFollowsTheDisplaysScale)
{
    editor->setSize (768, 431);
    juce::Image doubled (juce::Image::RGB, 1536, 862, true);
    {
        juce::Graphics g (doubled);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        editor->paint (g);
    }
    editor->setSize (1536, 862);
    const auto d = comparePixels (doubled, paintedWindow (*editor), doubled.getBounds ());
    EXPECT_EQ (d.largest, 0);
}

// The editor in a host window that records what it asks to have repainted.
class HostedEditorTest : public SkinnedEditorTest
{
protected:
    void SetUp () override
    {
        SkinnedEditorTest::SetUp ();
        if (IsSkipped ())
            return;
        harness.set ("mix", 0.0f); // the dry signal: the output level is the level fed in
        window.addAndMakeVisible (*editor);
        window.setSize (editor->getWidth (), editor->getHeight ());
        window.setVisible (true);
        window.addToDesktop (0);
        screen = juce::Image (juce::Image::RGB, editor->getWidth (), editor->getHeight (), true);
        window.paintInto (screen, juce::RectangleList<int> (window.getLocalBounds ()));
        (void)window.peer->takeDirtyRegion ();
    }

    void TearDown () override
    {
        if (window.isOnDesktop ())
            window.removeFromDesktop ();
        if (editor != nullptr)
            window.removeChildComponent (editor.get ());
        SkinnedEditorTest::TearDown ();
    }

    // One timer tick after a block at `level`; paints and returns what it asked to have repainted.
    juce::RectangleList<int> tick (float level)
    {
        auto block = makeConstant (2, 512, level);
        harness.processBlock (block);
        editor->timerCallback ();
        const auto region = window.peer->takeDirtyRegion ();
        if (!region.isEmpty ())
            window.paintInto (screen, region);
        return region;
    }

    // The whole window painted from scratch: everything the editor keeps drawn again first.
    juce::Image fullRepaint ()
    {
        editor->resized ();
        juce::Image fresh (juce::Image::RGB, window.getWidth (), window.getHeight (), true);
        window.paintInto (fresh, juce::RectangleList<int> (window.getLocalBounds ()));
        return fresh;
    }

    RecordingWindow window;
    juce::Image screen;
};

TEST_F (HostedEditorTest, GlowTicksRepaintOnlyWhereTheLightChanges)
{
    // Resting in silence, a tick repaints nothing.
    for (int i = 0; i < 40; ++i)
        tick (0.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (tick (0.0f).isEmpty ());

    // Music starts: the glow rises, but never the window outside the glow's area is repainted.
    const auto glowBounds = editor->scaledRect (glowArea.x, glowArea.y, glowArea.width, glowArea.height);
    int repainted = 0;
    for (int i = 0; i < 20; ++i)
    {
        const auto region = tick (0.8f);
        repainted += region.isEmpty () ? 0 : 1;
        for (const auto& area : region)
            EXPECT_TRUE (area.intersects (glowBounds.expanded (SkinCanvas::tileSize)))
                << area.toString ();
        EXPECT_FALSE (region.containsRectangle (editor->getLocalBounds ()));
    }
    EXPECT_GT (repainted, 5);
}

TEST_F (HostedEditorTest, RepaintingWhatTheEditorAskedForShowsWhatAFullRepaintShows)
{
    juce::Random random (77);
    for (int step = 0; step < 60; ++step)
    {
        if (random.nextInt (3) == 0)
        {
            auto* p = processor ().getParameters ()[random.nextInt (processor ().getParameters ().size ())];
            p->setValueNotifyingHost (random.nextFloat ());
        }
        tick (random.nextFloat () * (step < 40 ? 1.0f : 0.0f));
    }
    // Parts whose light changed by less than a step keep what they showed: one level at most.
    EXPECT_LE (comparePixels (screen, fullRepaint (), screen.getBounds ()).largest, 1);
}

// The window after the output has stayed at `level` long enough for the glow to settle.
juce::Image SkinnedEditorTest::settledAt (float level)
{
    harness.set ("mix", 0.0f); // the dry signal: the output level is the level fed in
    for (int tick = 0; tick < 40; ++tick)
    {
        auto block = makeConstant (2, 512, level);
        harness.processBlock (block);
        editor->timerCallback ();
    }
    return snapshot ();
}

TEST_F (SkinnedEditorTest, GlowLightsTheWaterWithoutVeilingTheDial)
{
    const auto dark = settledAt (0.0f);
    const auto lit = settledAt (1.0f);

    // The dial keeps its contrast: what lies on it is brightened, not covered.
    const auto dial = editor->getSlider (rowOf ("depth")).getBounds ();
    const auto dialDark = greyLevels (dark, dial), dialLit = greyLevels (lit, dial);
    EXPECT_GE (dialLit.deviation, 0.85 * dialDark.deviation) << dialDark.deviation << " -> " << dialLit.deviation;

    // A halo around the dial, light in the water beside it and along the floor.
    const auto centre = dial.getCentre ().toFloat ();
    const float radius = (float)juce::jmin (dial.getWidth (), dial.getHeight ()) * 0.5f;
    const auto inHalo = [&] (int x, int y)
    {
        const float r = centre.getDistanceFrom ({ (float)x, (float)y });
        return r > radius * 1.05f && r < radius * 1.35f && y < centre.y;
    };
    const auto around = dial.expanded ((int)(radius * 0.4f));
    const auto water = editor->scaledRect (625.0f, 300.0f, 100.0f, 250.0f);
    const auto floor = editor->scaledRect (675.0f, 930.0f, 45.0f, 60.0f);
    const double haloLift = greyLevels (lit, around, inHalo).mean - greyLevels (dark, around, inHalo).mean;
    const double waterLift = greyLevels (lit, water).mean - greyLevels (dark, water).mean;
    const double floorLift = greyLevels (lit, floor).mean - greyLevels (dark, floor).mean;
    EXPECT_GT (haloLift, 50.0);
    EXPECT_GT (waterLift, 30.0);
    EXPECT_GT (floorLift, 12.0);

    // Nothing lights where there is no glow: the window's corners stay as they were.
    const auto corner = juce::Rectangle<int> (0, 0, editor->getWidth () / 20, editor->getHeight () / 20);
    EXPECT_NEAR (greyLevels (lit, corner).mean, greyLevels (dark, corner).mean, 0.5);
}

// The thumbs of the bottom sliders carry a white bar at their centre: where it is in the pixels.
float whiteBarX (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int n = 0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
            if (image.getPixelAt (x, y).getRed () > 120)
            {
                sum += x + 0.5;
                ++n;
            }
    return n > 0 ? (float)(sum / n) : -1.0f;
}

TEST_F (SkinnedEditorTest, DrawnThumbMovesAsFarAsThePointer)
{
    for (const auto size : windowSizes)
        for (const auto* id : { "mix", "input", "output" })
        {
            SCOPED_TRACE (juce::String (id) + " at " + size.toString ());
            editor->setSize (size.x, size.y);
            auto& slider = editor->getSlider (rowOf (id));
            parameter (id).setValueNotifyingHost (0.2f);
            editor->timerCallback ();
            const auto before = whiteBarX (snapshot (), slider.getBounds ());
            ASSERT_GT (before, 0.0f);

            const float distance = 0.5f * (float)slider.getWidth ();
            const juce::Point<float> grab (before - (float)slider.getX (), (float)slider.getHeight () * 0.5f);
            drag (slider, grab, grab.translated (distance, 0.0f));
            const auto after = whiteBarX (snapshot (), slider.getBounds ());
            EXPECT_NEAR (after - before, distance, 2.0f + slider.getWidth () / 127.0f);
        }
}

// Relative luminance of a colour (sRGB), as contrast ratios are defined on it.
double relativeLuminance (juce::Colour c)
{
    const auto linear = [] (juce::uint8 v)
    {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed ()) + 0.7152 * linear (c.getGreen ()) + 0.0722 * linear (c.getBlue ());
}

// The contrast a label's text reaches on the rendered pixels: the largest ratio between a pixel
// of its letters and the same pixel without them.
double textContrast (const juce::Image& withText, const juce::Image& withoutText, juce::Rectangle<int> area)
{
    double best = 1.0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
        {
            const double text = relativeLuminance (withText.getPixelAt (x, y));
            const double ground = relativeLuminance (withoutText.getPixelAt (x, y));
            best = std::max (best, (std::max (text, ground) + 0.05) / (std::min (text, ground) + 0.05));
        }
    return best;
}

TEST_F (SkinnedEditorTest, PanelLabelsReachSevenToOneOnTheirPanel)
{
    for (const float level : { 0.0f, 1.0f })
    {
        const auto withText = settledAt (level);
        for (int row = 0; row < numControls; ++row)
        {
            if (labelColourFor (row) != darkLabelColour)
                continue;
            SCOPED_TRACE (juce::String (controlSpecs[(size_t)row].parameterID) + " at level " + juce::String (level));
            auto& label = editor->getValueLabel (row);
            const auto text = label.getText ();
            label.setText ({}, juce::dontSendNotification);
            const auto withoutText = snapshot ();
            label.setText (text, juce::dontSendNotification);
            const double contrast = textContrast (withText, withoutText, label.getBounds ());
            EXPECT_GE (contrast, 7.0);
        }
    }
}

TEST_F (SkinnedEditorTest, BackgroundIsDrawn)
{
    const auto image = snapshot ();
    int lit = 0, total = 0;
    for (int y = 0; y < image.getHeight (); y += 7)
        for (int x = 0; x < image.getWidth (); x += 7, ++total)
            if (image.getPixelAt (x, y).getBrightness () > 0.04f)
                ++lit;
    EXPECT_GT (lit, total / 2);
}

TEST_F (SkinnedEditorTest, SliderThumbMovesBetweenFirstAndLastFrame)
{
    const int row = rowOf ("mix");
    const auto area = editor->getSlider (row).getBounds ();

    parameter ("mix").setValueNotifyingHost (0.0f);
    editor->timerCallback ();
    const auto first = snapshot ();
    parameter ("mix").setValueNotifyingHost (1.0f);
    editor->timerCallback ();
    const auto last = snapshot ();
    ASSERT_EQ (editor->getSkin ().currentFrame[(size_t)row], 127);

    // Which part of the track changed: at the minimum end and at the maximum end.
    int changedLeft = 0, changedRight = 0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
            if (first.getPixelAt (x, y) != last.getPixelAt (x, y))
                (x < area.getCentreX () ? changedLeft : changedRight)++;
    EXPECT_GT (changedLeft, 20);
    EXPECT_GT (changedRight, 20);

    // Far from the mix control nothing moved.
    const auto other = editor->getSlider (rowOf ("wavesRate")).getBounds ();
    for (int y = other.getY (); y < other.getBottom (); ++y)
        for (int x = other.getX (); x < other.getRight (); ++x)
            ASSERT_EQ (first.getPixelAt (x, y), last.getPixelAt (x, y)) << x << ", " << y;
}
} // namespace
