#pragma once

#include "state/MidiLearnManager.h"

// Binds controller `controller` on MIDI channel `channel` (1 to 16) to `parameterID` the way a
// user does: learning started, the controller touched, then the control.
inline void learnMapping (MidiLearnManager& manager, int channel, int controller, const char* parameterID)
{
    manager.startLearning();
    juce::MidiBuffer touch;
    touch.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 0);
    manager.processMidi (touch);
    manager.timerCallback();
    manager.assignLearnedController (parameterID);
    manager.stopLearning();
}
