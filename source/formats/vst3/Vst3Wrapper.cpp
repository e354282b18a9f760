// Compiles the framework's VST3 wrapper for the VST3 module only.
//
// The wrapper's factory entry point is renamed and kept out of the export table, so that the
// module's exported GetPluginFactory is ours (Vst3Factory.cpp), which lists the framework's two
// classes and adds the compatibility class. Everything else, InitDll/ExitDll and the Linux module
// entry points included, stays exactly as the framework provides it.

#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL
#define GetPluginFactory bathyraFrameworkPluginFactory

#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>

// The edit controller our factory creates: the framework's, with its MIDI-controller lookup
// guarded. The framework indexes its 16 x 130 table with whatever channel and controller number
// the host asks about; hosts and validators ask beyond it (controller numbers up to 255), which
// would read past the table and could name another parameter. Outside the table the answer is
// "not mapped"; inside it, the framework's own answer.
namespace
{
class GuardedEditController final : public juce::JuceVST3EditController
{
public:
    using juce::JuceVST3EditController::JuceVST3EditController;

    Steinberg::tresult PLUGIN_API getMidiControllerAssignment (Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                               Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                               Steinberg::Vst::ParamID& resultID) override
    {
        if (channel < 0 || channel >= 16 || midiControllerNumber < 0
            || midiControllerNumber >= Steinberg::Vst::kCountCtrlNumber)
            return Steinberg::kResultFalse;

        return juce::JuceVST3EditController::getMidiControllerAssignment (busIndex, channel, midiControllerNumber,
                                                                          resultID);
    }
};
} // namespace

Steinberg::FUnknown* bathyraCreateEditController (Steinberg::Vst::IHostApplication* host)
{
    // What the framework's factory holds while it creates one of its classes.
    const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
   #if JUCE_LINUX || JUCE_BSD
    const juce::SharedResourcePointer<juce::MessageThread> messageThread;
   #endif
    return static_cast<Steinberg::Vst::IEditController*> (new GuardedEditController (host));
}
