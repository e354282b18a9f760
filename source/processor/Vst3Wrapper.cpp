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
