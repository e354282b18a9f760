#include "presets/FactoryPresets.h"
#include "processor/Utf8.h"

#include "processor/PluginProcessor.h"

#include <BinaryData.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
const juce::String presetIndexFileName { "presets.json" };
const juce::String documentRootType { "PARAMETERS" };

// The framework's string and XML readers run past the end of malformed UTF-8 (a lead byte that
// promises more bytes than follow, or an overlong form), so such text is refused before either
// looks at it.
bool isValidUtf8 (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return isStrictUtf8 (raw, std::strlen (raw));
}

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    if (! isValidUtf8 (text))
        return nullptr;

    // The parser quietly hands back what it read of a document cut off inside its root tag, so a
    // text that does not end a tag is refused here: half a preset is not applied.
    if (! text.trimEnd().endsWithChar ('>'))
        return nullptr;

    juce::XmlDocument document (text);
    auto element = document.getDocumentElement();

    // The tag test is exact: the framework's own would also pass "parameters".
    if (element == nullptr || document.getLastParseError().isNotEmpty() || element->getTagName() != documentRootType)
        return nullptr;
    return element;
}

bool isDashLike (juce::juce_wchar c) noexcept
{
    return c == '-' || c == '.' || c == 0x2013 || c == 0x2014;
}
} // namespace

EmbeddedResourceTable getEmbeddedResources()
{
    return { BinaryData::namedResourceList, BinaryData::originalFilenames, BinaryData::namedResourceListSize,
             &BinaryData::getNamedResource };
}

EmbeddedFile findEmbeddedResource (const juce::String& fileName, const EmbeddedResourceTable& table)
{
    if (table.resourceNames == nullptr || table.originalFilenames == nullptr || table.getNamedResource == nullptr)
        return {};

    for (int i = 0; i < table.count; ++i)
    {
        if (table.originalFilenames[i] == nullptr || fileName != juce::String::fromUTF8 (table.originalFilenames[i]))
            continue;

        EmbeddedFile file;
        file.data = table.getNamedResource (table.resourceNames[i], file.size);
        if (file.data == nullptr || file.size <= 0)
            return {};
        return file;
    }
    return {};
}

juce::String cleanPresetName (const juce::String& name)
{
    if (name.length() < 4)
        return name;

    for (int i = 0; i < 3; ++i)
        if (! juce::isPositiveAndBelow (name[i] - '0', 10))
            return name;

    auto cleaned = name.substring (3).trimStart();
    while (cleaned.isNotEmpty() && isDashLike (cleaned[0]))
        cleaned = cleaned.substring (1).trimStart();
    return cleaned;
}

juce::String makePresetDisplayName (int number, const juce::String& cleanedName)
{
    return juce::String (number).paddedLeft ('0', 3) + " - " + cleanedName;
}

std::vector<PresetEntry> parsePresetIndex (const juce::String& indexText)
{
    std::vector<PresetEntry> list;
    if (! isValidUtf8 (indexText))
        return list;

    // The framework's JSON reader overflows a signed integer on a run of more than 18 digits; no
    // preset index has a number that long.
    // It also recurses once per nesting level, so a deeply nested text would overflow the stack, and
    // after a minus it reads on past the end of the text.
    int run = 0, depth = 0;
    bool inString = false;
    for (auto* c = indexText.toRawUTF8(); *c != 0; ++c)
    {
        if ((run = (*c >= '0' && *c <= '9') ? run + 1 : 0) > 18)
            return list;
        if (inString)
        {
            if (*c == '\\' && c[1] != 0)
                ++c;
            else if (*c == '"')
                inString = false;
        }
        else if (*c == '"')
            inString = true;
        else if (*c == '-' && ! (c[1] >= '0' && c[1] <= '9'))
            return list; // the reader takes the character after a minus as a digit, even the terminator
        else if ((*c == '[' || *c == '{') && ++depth > 32)
            return list;
        else if (*c == ']' || *c == '}')
            --depth;
    }

    const auto index = juce::JSON::parse (indexText);
    const auto* elements = index.getArray();
    if (elements == nullptr)
        return list;

    int number = 1;
    for (const auto& element : *elements)
    {
        // A missing member, or an element that is not an object, reads as an empty string.
        const auto name = element.getProperty ("name", {}).toString();
        const auto fileName = element.getProperty ("filename", {}).toString();
        if (name.isEmpty() || fileName.isEmpty())
            continue;

        list.push_back ({ makePresetDisplayName (number, cleanPresetName (name)), fileName });
        ++number;
    }
    return list;
}

std::vector<PresetEntry> loadFactoryPresetList (const EmbeddedResourceTable& table)
{
    const auto index = findEmbeddedResource (presetIndexFileName, table);
    if (index.data == nullptr)
        return {};
    return parsePresetIndex (juce::String::fromUTF8 (index.data, index.size));
}

std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::String& text)
{
    return parseDocument (text);
}

std::unique_ptr<juce::XmlElement> readPresetDocument (const EmbeddedFile& file)
{
    if (file.data == nullptr || file.size <= 0)
        return nullptr;
    return parsePresetDocument (juce::String::fromUTF8 (file.data, file.size));
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;
    return parseDocument (file.loadFileAsString());
}

bool applyPresetValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID, double value)
{
    auto* parameter = parameters.getParameter (parameterID);
    if (parameter == nullptr)
        return false;

    // "nan" parses as NaN, which no range can snap; it counts as text that is not a number.
    if (std::isnan (value))
        value = 0.0;
    const auto units = (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, value);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (units));
    return true;
}

void applyPresetXml (CNBathyraAudioProcessor& processor, std::unique_ptr<juce::XmlElement> element)
{
    if (element == nullptr)
        return;

    auto& parameters = processor.parameters;

    for (int i = 0; i < element->getNumAttributes(); ++i)
    {
        const auto& name = element->getAttributeName (i);
        if (name == "presetIndex" || name == "presetName")
            continue;
        applyPresetValue (parameters, name, element->getAttributeValue (i).getDoubleValue());
    }

    // Children after attributes, so a PARAM child wins over an attribute of the same name.
    for (auto* child : element->getChildIterator())
    {
        if (child->isTextElement() || child->getTagName() != "PARAM")
            continue;
        applyPresetValue (parameters, child->getStringAttribute ("id"),
                          child->getStringAttribute ("value").getDoubleValue());
    }

    processor.pushParameters();
}
