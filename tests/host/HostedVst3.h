#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The built VST3 module as a host finds it: through the framework's VST3 hosting, from its bundle.
namespace hostedvst3
{
// <bundle>/Contents/<architecture>/<module>
inline juce::File bundleFolder()
{
    return juce::File (BATHYRA_VST3_MODULE_FILE).getParentDirectory().getParentDirectory().getParentDirectory();
}

// A new instance of the module (its description written to `description` when given), or null.
inline std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize,
                                                                  juce::PluginDescription* description = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleFolder().getFullPathName());
    if (found.size() != 1)
        return nullptr;
    if (description != nullptr)
        *description = *found[0];
    juce::String error;
    return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
}

// Host-side parameters are known by their names.
inline juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}
} // namespace hostedvst3
