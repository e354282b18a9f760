/*
 * Shows which step of MIDI learn is current and passes the user's choice of control back to the
 * manager. The learn state is held by the manager and read again on each use, so after a state
 * change the owner calls refresh() to bring the buttons and message up to date. A click outside
 * the panel is turned into a parameter ID by the function given at construction. The overlay does
 * not close itself: its buttons only stop the learning, and the owner removes it.
 */
#include "editor/MidiLearnOverlay.h"

MidiLearnOverlay::MidiLearnOverlay (MidiLearnManager& learnManager, ParameterAtPoint atPoint,
                                    ParameterDisplayName displayName)
    : manager (learnManager), parameterAtPoint (std::move (atPoint)), parameterDisplayName (std::move (displayName))
{
    okButton.setButtonText ("OK");
    cancelButton.setButtonText ("Cancel");

    // Taking clicks itself keeps them from reaching the sliders underneath; the second flag lets
    // its own two buttons still receive theirs.
    setInterceptsMouseClicks (true, true);

    for (auto* button : { &okButton, &cancelButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFFFFFFF));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xFF000000));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xFF000000));
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (button);
        button->onClick = [this] { manager.stopLearning (); };
    }

    refresh ();
}

// The panel takes 55% of the width and 18% of the height within fixed limits. In a 1152 x 647
// window that is 633 wide, while 116.46 is raised to 120 high.
juce::Rectangle<int> MidiLearnOverlay::panelBounds () const noexcept
{
    const int w = getWidth ();
    const int h = getHeight ();
    const int pw = juce::jlimit (360, 640, (int)((double)w * 0.55));
    const int ph = (int)juce::jlimit (120.0, 200.0, (double)h * 0.18);
    const int px = (w - pw) / 2;
    const int py = (int)((double)h * 0.06);
    return { px, py, pw, ph };
}

// The 76 pixels taken off the height are 16 above the text and 60 below, which ends it 16 pixels
// above the button.
juce::Rectangle<int> MidiLearnOverlay::textArea () const noexcept
{
    const auto p = panelBounds ();
    return { p.getX () + 24, p.getY () + 16, p.getWidth () - 48, p.getHeight () - 76 };
}

juce::Rectangle<int> MidiLearnOverlay::buttonBounds () const noexcept
{
    const auto p = panelBounds ();
    return { p.getX () + p.getWidth () / 2 - 55, p.getY () + p.getHeight () - 44, 110, 30 };
}

juce::String MidiLearnOverlay::messageText () const
{
    switch (manager.getLearnState ())
    {
    case LearnState::waitingForController:
        return "Touch a MIDI control to begin";
    case LearnState::waitingForParameter:
        return "Now touch a control in the plugin";
    case LearnState::mapped:
    {
        const auto id = manager.getLastMappedParameterID ();
        const auto name = parameterDisplayName ? parameterDisplayName (id) : id;
        return name + " is now mapped to CC " + juce::String (manager.getLearnedController ()) + "  (Ch " +
               juce::String (manager.getLearnedChannel ()) + ")";
    }
    case LearnState::idle:
    default:
        return {};
    }
}

// The buttons share one rectangle, so their visibility conditions must not overlap.
void MidiLearnOverlay::refresh ()
{
    const auto state = manager.getLearnState ();
    okButton.setVisible (state == LearnState::mapped);
    cancelButton.setVisible (state == LearnState::waitingForController || state == LearnState::waitingForParameter);
    resized ();
    repaint ();
}

void MidiLearnOverlay::resized ()
{
    okButton.setBounds (buttonBounds ());
    cancelButton.setBounds (buttonBounds ());
}

void MidiLearnOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xB8000000));

    const auto panel = panelBounds ().toFloat ();
    g.setColour (juce::Colour (0xFF1C1C1C));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (juce::Colour (0x40FFFFFF));
    g.drawRoundedRectangle (panel, 10.0f, 1.5f);

    g.setColour (juce::Colours::white);
    // A 120-pixel panel gives 19.2; from 137.5 pixels upwards the text stays at 22.
    g.setFont (font.withHeight (
        juce::jlimit (0.1f, 10000.0f, juce::jmin ((float)panelBounds ().getHeight () * 0.16f, 22.0f))));
    g.drawFittedText (messageText (), textArea (), juce::Justification::centred, 3);
}

void MidiLearnOverlay::mouseDown (const juce::MouseEvent& event)
{
    if (manager.getLearnState () != LearnState::waitingForParameter)
        return;

    const auto position = event.getPosition ();
    if (panelBounds ().contains (position) || !parameterAtPoint)
        return;

    const auto id = parameterAtPoint (position);
    // An empty ID means that no control was hit: learning goes on waiting for another click.
    if (id.isNotEmpty ())
        manager.assignLearnedController (id);
}
