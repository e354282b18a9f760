/*
 * Ties one slider to one parameter in both directions. Changes made elsewhere are picked up when
 * the owner calls refresh() regularly; changes made on the slider go to the host through the
 * listener callbacks. Both directions end in show(), which remembers the value and sets a flag so
 * that its own slider update is not sent back to the parameter.
 */
#include "editor/PolledSliderAttachment.h"

PolledSliderAttachment::PolledSliderAttachment (juce::RangedAudioParameter& p, juce::Slider& s)
    : parameter (p), slider (s)
{
    // These functions stay in the slider after the attachment is gone and hold a reference to the
    // parameter, so the parameter must outlive their use.
    slider.valueFromTextFunction = [&p] (const juce::String& text)
    { return (double)p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float)value), 0); };
    slider.setDoubleClickReturnValue (true, (double)p.convertFrom0to1 (p.getDefaultValue ()));

    // The slider maps its values exactly as the parameter does (skew and steps included), so that
    // its proportion of length is the parameter's normalised value.
    auto range = p.getNormalisableRange ();
    juce::NormalisableRange<double> sliderRange{ (double)range.start, (double)range.end,
                                                 [range] (double start, double end, double proportion) mutable
                                                 {
                                                     range.start = (float)start;
                                                     range.end = (float)end;
                                                     return (double)range.convertFrom0to1 ((float)proportion);
                                                 },
                                                 [range] (double start, double end, double value) mutable
                                                 {
                                                     range.start = (float)start;
                                                     range.end = (float)end;
                                                     return (double)range.convertTo0to1 ((float)value);
                                                 },
                                                 [range] (double start, double end, double value) mutable
                                                 {
                                                     range.start = (float)start;
                                                     range.end = (float)end;
                                                     return (double)range.snapToLegalValue ((float)value);
                                                 } };
    // The constructor that takes mapping functions has no arguments for interval and skew, so they
    // are copied over separately.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // The range has to be in place first, because the slider limits new values to it. Listening
    // starts afterwards, so the initial value does not come back as a user's change.
    show (parameter.getValue ());
    slider.addListener (this);
}

PolledSliderAttachment::~PolledSliderAttachment ()
{
    slider.removeListener (this);
}

void PolledSliderAttachment::refresh ()
{
    const float value = parameter.getValue ();
    // An exact comparison is enough, since shownValue is an unaltered copy of an earlier reading.
    if (value != shownValue)
        show (value);
}

// The notification is synchronous so that other listeners, such as the editor, react while the
// guard is set; this object's own callback returns at once.
void PolledSliderAttachment::show (float normalisedValue)
{
    shownValue = normalisedValue;
    const juce::ScopedValueSetter<bool> guard (showing, true);
    slider.setValue ((double)parameter.convertFrom0to1 (normalisedValue), juce::sendNotificationSync);
}

void PolledSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (showing)
        return;

    const float value = parameter.convertTo0to1 ((float)slider.getValue ());
    // An equal value is not sent again, which spares the host needless notifications.
    if (parameter.getValue () != value)
        parameter.setValueNotifyingHost (value);

    // The parameter may keep a slightly different value (its own steps): show what it holds.
    show (parameter.getValue ());
}

// Opens the gesture that sliderDragEnded() closes; the host needs both to treat the drag as one
// edit.
void PolledSliderAttachment::sliderDragStarted (juce::Slider*)
{
    parameter.beginChangeGesture ();
}

void PolledSliderAttachment::sliderDragEnded (juce::Slider*)
{
    parameter.endChangeGesture ();
}
