#pragma once

#include "editor/EditorLayout.h"
#include "editor/LookAndFeels.h"
#include "editor/MidiLearnOverlay.h"
#include "editor/PolledSliderAttachment.h"
#include "editor/SkinCanvas.h"
#include "editor/SkinImages.h"
#include "editor/TaskbarComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class CNBathyraAudioProcessor;

/*  The plug-in window: the painted skin with invisible framework sliders over it, value labels
    that take typed values, the preset strip and the MIDI-learn overlay. All geometry is written in
    the 1920 x 1080 design space and scaled to the window. Message thread only.
*/
class CNBathyraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer,
                                      public juce::Slider::Listener
{
public:
    static constexpr int timerIntervalMs = 33;

    CNBathyraAudioProcessorEditor (CNBathyraAudioProcessor& processor,
                                   juce::AudioProcessorValueTreeState& parameterTree);
    ~CNBathyraAudioProcessorEditor () override;

    // The editor factory of the plug-in's processors.
    static juce::AudioProcessorEditor* create (CNBathyraAudioProcessor& processor);

    void paint (juce::Graphics& g) override;
    void resized () override;
    void timerCallback () override;
    void sliderValueChanged (juce::Slider* slider) override;

    // Commits what label `index` holds to its parameter and shows the parameter's own text again.
    void applyLabelText (int index);

    // Starts learning and lays the overlay over the window (the menu's "MIDI Learn...").
    void openMidiLearn ();

    // The frame (0 to 127) a slider's current value shows.
    static int frameForSlider (juce::Slider& slider);

    // What a change of control `index` repaints: its rectangle joined with its shadow's.
    juce::Rectangle<int> repaintRegionFor (int index) const noexcept;

    // The design rectangle scaled to this window's size, rounded half to even.
    juce::Rectangle<int> scaledRect (float x, float y, float w, float h) const noexcept;

    juce::Slider& getSlider (int index) { return sliders[(size_t)index]; }
    juce::Label& getValueLabel (int index) { return valueLabels[(size_t)index]; }
    TaskbarComponent& getTaskbar () noexcept { return taskbar; }
    MidiLearnOverlay* getMidiLearnOverlay () noexcept { return midiLearnOverlay.get (); }
    const SkinImages& getSkin () const noexcept { return skin; }
    float getGlowOpacity () const noexcept { return glowOpacity; }
    const juce::Font& getLabelFont () const noexcept { return labelFont; }
    const SkinCanvas& getCanvas () const noexcept { return canvas; }

private:
    void initialiseControls ();
    void controlFrameChanged (int index, int frame);
    juce::Rectangle<float> scaledRectF (float x, float y, float w, float h) const noexcept;
    juce::RangedAudioParameter* parameterFor (int index) const;

    juce::AudioProcessorValueTreeState& parameters;
    CNBathyraAudioProcessor& audioProcessor;
    bool controlsInitialised = false;
    TaskbarComponent taskbar;
    SkinImages skin;
    std::array<juce::Slider, EditorLayout::numControls> sliders;
    std::array<std::unique_ptr<PolledSliderAttachment>, EditorLayout::numControls> attachments;
    std::array<int, EditorLayout::numControls> lastFrame{};
    std::array<juce::Label, EditorLayout::numControls> valueLabels;
    std::unique_ptr<MidiLearnOverlay> midiLearnOverlay;
    std::unique_ptr<TransparentSliderLAF> rotaryLookAndFeel;
    std::unique_ptr<TransparentHorizontalSliderLAF> horizontalLookAndFeel;
    juce::Font labelFont;
    SkinCanvas canvas{ skin }; // the painted picture at the window's size
    float glowOpacity = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNBathyraAudioProcessorEditor)
};
