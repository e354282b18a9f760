#include "state/PresetManager.h"
#include "state/StateNames.h"

#include <utility>

namespace
{
// The document goes to a temporary file beside the target, which replaces the target only once it
// is complete. The framework's own XmlElement::writeTo (File) misses a short write (a full disk),
// because its buffered stream drops that error, and would then replace a good file with a torn one.
bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& bytes)
{
    if (target.isDirectory() || bytes.isEmpty())
        return false;

    juce::TemporaryFile temporary (target);
    {
        // Unbuffered, so that write() itself reports a short write.
        juce::FileOutputStream out (temporary.getFile(), 0);
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

PresetManager::PresetManager (PluginState& stateToUse)
    : state (stateToUse),
      presetDirectory (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (userPresetFolderName)),
      presets (loadFactoryPresetList())
{
    // Failing to create the folder is not worth a message: the dialogs still start there.
    if (! presetDirectory.isDirectory())
        presetDirectory.createDirectory();
}

juce::StringArray PresetManager::getPresetNames() const
{
    juce::StringArray names;
    for (const auto& entry : presets)
        names.add (entry.displayName);
    return names;
}

int PresetManager::getStoredPresetIndex() const { return state.getPresetIndex(); }

void PresetManager::storePresetIndex (int index) { state.setPresetIndex (index); }

void PresetManager::restorePresetIndex (int index)
{
    if (juce::isPositiveAndBelow (index, (int) presets.size()))
    {
        currentPresetIndex = index;
        currentPresetName = presets[(size_t) index].displayName;
    }
    else
    {
        currentPresetIndex = -1;
        currentPresetName = "Default";
    }
}

void PresetManager::loadPreset (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) presets.size()))
        return;

    const auto& entry = presets[(size_t) index];
    auto document = readPresetDocument (findEmbeddedResource (entry.fileName));
    if (document == nullptr)
        return;

    applyPresetXml (state.parameters, std::move (document));
    currentPresetName = entry.displayName;
    currentPresetIndex = index;
    storePresetIndex (index);
}

void PresetManager::nextPreset()
{
    const int count = (int) presets.size();

    if (currentPresetIndex < 0)
    {
        if (count > 0)
            loadPreset (0);
    }
    else if (currentPresetIndex < count - 1)
    {
        loadPreset (currentPresetIndex + 1);
    }
    else
    {
        resetToDefault();
    }
}

void PresetManager::previousPreset()
{
    // Backward stops at "Default" rather than wrapping to the last entry.
    if (currentPresetIndex < 1)
        resetToDefault();
    else
        loadPreset (currentPresetIndex - 1);
}

void PresetManager::resetToDefault()
{
    std::vector<std::pair<juce::String, float>> defaults;

    for (auto* id : allParameterIds)
        if (auto* parameter = state.parameters.getParameter (id))
            defaults.emplace_back (id, parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue())));

    for (const auto& [id, value] : defaults)
        applyPresetValue (state.parameters, id, value);

    currentPresetName = "Default";
    currentPresetIndex = -1;
    storePresetIndex (-1);
}

void PresetManager::loadPresetFromFile (const juce::File& file)
{
    if (! file.getFileName().endsWithIgnoreCase (presetFileExtension))
        return;

    auto document = readPresetFile (file);
    if (document == nullptr)
        return;

    applyPresetXml (state.parameters, std::move (document));
    currentPresetName = file.getFileNameWithoutExtension();
    currentPresetIndex = -1;
    storePresetIndex (-1);
    presetDirectory = file.getParentDirectory();
}

void PresetManager::savePresetToFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;

    juce::ValueTree document;
    {
        const juce::ScopedLock lock (state.getLock());
        document = state.parameters.copyState();
    }

    // The mappings belong to the plug-in instance, not to the sound.
    const juce::Identifier mappingsType { StateNames::mappings };
    for (auto mappings = document.getChildWithName (mappingsType); mappings.isValid();
         mappings = document.getChildWithName (mappingsType))
        document.removeChild (mappings, nullptr);

    const auto xml = document.createXml();
    if (xml == nullptr)
        return;

    const auto target = file.getFileName().endsWithIgnoreCase (presetFileExtension)
                            ? file
                            : file.withFileExtension (presetFileExtension);

    juce::MemoryOutputStream text;
    xml->writeTo (text);
    if (! replaceFileSafely (target, text.getMemoryBlock()))
        return;

    currentPresetName = target.getFileNameWithoutExtension();
    currentPresetIndex = -1;
    storePresetIndex (-1);
    presetDirectory = target.getParentDirectory();
}
