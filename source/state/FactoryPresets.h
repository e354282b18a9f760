#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// One entry of the factory preset list.
struct PresetEntry
{
    juce::String displayName; // "005 - Bathyra's Lair"
    juce::String fileName;    // "005_Bathyras_Lair.bthy"
};

// The bytes of one embedded file; data is null and size 0 when there is none.
struct EmbeddedFile
{
    const char* data = nullptr;
    int size = 0;
};

// The resource generator's tables, passed in so that the lookups can be exercised on other tables
// than the one compiled into the module.
struct EmbeddedResourceTable
{
    const char* const* resourceNames = nullptr;
    const char* const* originalFilenames = nullptr;
    int count = 0;
    const char* (*getNamedResource) (const char* resourceName, int& sizeInBytes) = nullptr;
};

// The table of the files compiled into the plug-in.
EmbeddedResourceTable getEmbeddedResources();

// The embedded file made from the file called fileName (whole name, case-sensitive; first match).
EmbeddedFile findEmbeddedResource (const juce::String& fileName,
                                   const EmbeddedResourceTable& table = getEmbeddedResources());

// The ordered factory list from the embedded "presets.json"; empty when it is missing or unusable.
std::vector<PresetEntry> loadFactoryPresetList (const EmbeddedResourceTable& table = getEmbeddedResources());

// The list built from the text of a preset index.
std::vector<PresetEntry> parsePresetIndex (const juce::String& indexText);

// A preset name with any leading three-digit number and separator removed ("007 - Tide" -> "Tide").
juce::String cleanPresetName (const juce::String& name);

// "001 - Name", with as many digits as the number needs beyond three.
juce::String makePresetDisplayName (int number, const juce::String& cleanedName);

// Parses a preset document; gives null unless its root element is exactly "PARAMETERS".
std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::String& text);
std::unique_ptr<juce::XmlElement> readPresetDocument (const EmbeddedFile& file);
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file);

// The same, with the reason in whyNot when there is no document (not a regular file, over the
// size limit, malformed, over a nesting or attribute limit, another root).
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& whyNot);

// Sets every parameter the document names, attributes first, then PARAM children; the processor
// hears of each change through the tree. Values are snapped and limited to each parameter's range;
// names that are no parameter, "presetIndex" and "presetName" are ignored.
void applyPresetXml (juce::AudioProcessorValueTreeState& parameters, std::unique_ptr<juce::XmlElement> element);

// Sets one parameter, given in its own units, as a preset does. False when the ID names no parameter.
bool applyPresetValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID, double value);
