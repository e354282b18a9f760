#pragma once

#include "state/MidiLearnManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The dimmed layer over the whole editor while MIDI learn runs: tells the user what to touch next
// and takes the click that picks the control. The learning itself belongs to the manager.
class MidiLearnOverlay : public juce::Component
{
public:
    using ParameterAtPoint = std::function<juce::String (juce::Point<int>)>;
    using ParameterDisplayName = std::function<juce::String (const juce::String&)>;

    MidiLearnOverlay (MidiLearnManager& manager, ParameterAtPoint parameterAtPoint,
                      ParameterDisplayName parameterDisplayName);
    ~MidiLearnOverlay () override = default;

    void refresh ();

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized () override;

    void setFont (const juce::Font& newFont) { font = newFont; }
    const juce::Font& getFont () const noexcept { return font; }

    juce::String messageText () const;
    juce::Rectangle<int> panelBounds () const noexcept;
    juce::Rectangle<int> textArea () const noexcept;
    juce::Rectangle<int> buttonBounds () const noexcept;

    juce::TextButton& getOkButton () noexcept { return okButton; }
    juce::TextButton& getCancelButton () noexcept { return cancelButton; }

private:
    MidiLearnManager& manager;
    ParameterAtPoint parameterAtPoint;
    ParameterDisplayName parameterDisplayName;
    juce::TextButton okButton{ "OK" };
    juce::TextButton cancelButton{ "Cancel" };
    juce::Font font{ 18.0f, juce::Font::plain };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnOverlay)
};
