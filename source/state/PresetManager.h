#pragma once

#include "state/FactoryPresets.h"
#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/*  The model behind the preset strip: the factory list, the current preset, stepping, reset and
    user preset files. Message thread only; lives as long as the editor's taskbar. What outlives it
    is the preset index it keeps in the plug-in's state.
*/
class PresetManager
{
public:
    explicit PresetManager (PluginState& state);

    juce::StringArray getPresetNames() const;
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex; }
    juce::String getCurrentPresetName() const { return currentPresetName; }
    juce::File getPresetDirectory() const { return presetDirectory; }
    juce::String getPresetFileExtension() const { return presetFileExtension; }

    // The preset index of the plug-in's state; -1 when it has none.
    int getStoredPresetIndex() const;

    void restorePresetIndex (int index);
    void loadPreset (int index);
    void nextPreset();
    void previousPreset();
    void resetToDefault();
    void loadPresetFromFile (const juce::File& file);
    void savePresetToFile (const juce::File& file);
    void storePresetIndex (int index);

private:
    PluginState& state;
    const juce::String userPresetFolderName { "CN Bathyra Presets" };
    const juce::String presetFileExtension { ".bthy" };
    juce::String currentPresetName { "Default" };
    int currentPresetIndex = -1;
    juce::File presetDirectory;
    std::vector<PresetEntry> presets;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
