#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/*  Keeps a slider and a parameter in step without listening to the parameter. A host automating
    the parameter on its audio thread therefore never reaches editor code: the editor's timer calls
    refresh(), which reads the parameter's value and moves the slider when it changed. What the
    user does goes to the parameter as the framework's attachments send it: a drag as one change
    gesture, every value with host notification, a double-click back to the default.
    Message thread only.
*/
class PolledSliderAttachment : private juce::Slider::Listener
{
public:
    PolledSliderAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~PolledSliderAttachment () override;

    // Moves the slider to the parameter's value if that changed since the slider last showed it.
    void refresh ();

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    void show (float normalisedValue);

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    float shownValue = 0.0f; // the parameter's normalised value the slider shows
    bool showing = false;

    JUCE_DECLARE_NON_COPYABLE (PolledSliderAttachment)
};
