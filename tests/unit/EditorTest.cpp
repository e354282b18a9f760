// The editor, offscreen: layout in the design space, filmstrip frames, value labels, the preset
// strip, MIDI learn through the overlay, the glow, running without pictures, sharing of the
// decoded skin, and opening and closing while audio runs.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace
{
using namespace EditorLayout;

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
    ProcessorHarness harness;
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

    // The label font never drops below 9 units, whatever the window.
    editor->setSize (768, 431);
    EXPECT_NEAR (editor->getValueLabel (0).getFont ().getHeight (), 9.0f, 0.01f);
    editor->setSize (1920, 1080);
    EXPECT_NEAR (editor->getValueLabel (0).getFont ().getHeight (), 16.0f, 0.01f);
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
    for (int i = 0; i < numControls; ++i)
    {
        const auto* id = controlSpecs[(size_t)i].parameterID;
        SCOPED_TRACE (id);
        auto& p = parameter (id);

        p.setValueNotifyingHost (0.0f);
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)i], 0);
        p.setValueNotifyingHost (1.0f);
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)i], 127);
    }

    // A quarter of the way along is the first frame of the second strip file.
    for (const auto* id : { "mix", "wet", "depth" })
    {
        SCOPED_TRACE (id);
        parameter (id).setValueNotifyingHost (0.25f);
        EXPECT_EQ (editor->getSkin ().currentFrame[(size_t)rowOf (id)], 32);
        // Frames are cut by truncation: just short of a quarter is still the first file's last frame.
        harness.set (id, 24.99f);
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

    auto a = std::make_unique<CNBathyraAudioProcessor> ();
    auto b = std::make_unique<CNBathyraAudioProcessor> ();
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

    juce::File skinFolder;
};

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
    const auto first = snapshot ();
    parameter ("mix").setValueNotifyingHost (1.0f);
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
