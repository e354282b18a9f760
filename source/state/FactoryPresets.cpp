#include "state/FactoryPresets.h"
#include "state/BoundedXml.h"
#include "state/FileReading.h"
#include "state/StateNames.h"
#include "state/Utf8.h"

#include <BinaryData.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
const juce::String presetIndexFileName { "presets.json" };
const juce::String documentRootType { StateNames::root };

// The framework's string and XML readers run past the end of malformed UTF-8 (a lead byte that
// promises more bytes than follow, or an overlong form), so such text is refused before either
// looks at it.
bool isValidUtf8 (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return isStrictUtf8 (raw, std::strlen (raw));
}

// Bounded and checked before the framework's parser runs (see checkXmlText): a document cut off
// anywhere, even inside its root tag (which the framework's parser would quietly hand back as
// far as it got), is refused, so half a preset is never applied.
std::unique_ptr<juce::XmlElement> parseDocument (const char* text, std::size_t numBytes, juce::String& whyNot)
{
    auto element = parseBoundedXml (text, numBytes, whyNot);

    // The tag test is exact: the framework's own would also pass "parameters".
    if (element != nullptr && element->getTagName() != documentRootType)
    {
        whyNot = "no PARAMETERS document (the root is " + element->getTagName().substring (0, 40).quoted() + ")";
        return nullptr;
    }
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
    // preset index has a number that long. It also recurses once per nesting level, so a deeply
    // nested text would overflow the stack; after a minus it reads on past the end of the text;
    // and each member it adds to an object is looked up among the ones before, so an object with
    // very many members takes quadratic time. The real index nests two deep, with three members
    // per object: anything far beyond that is refused here, in one pass.
    constexpr int maxDepth = 8, maxMembers = 64;
    constexpr std::size_t maxBytes = 1 << 20;
    if ((std::size_t) indexText.getNumBytesAsUTF8() > maxBytes)
        return list;

    int run = 0, depth = 0;
    std::array<bool, maxDepth + 1> inObject {};
    std::array<int, maxDepth + 1> members {};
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
        else if (*c == '[' || *c == '{')
        {
            if (++depth > maxDepth)
                return list;
            inObject[(size_t) depth] = *c == '{';
            members[(size_t) depth] = 0;
        }
        else if (*c == ']' || *c == '}')
            depth = std::max (0, depth - 1);
        else if (*c == ':' && inObject[(size_t) depth] && ++members[(size_t) depth] > maxMembers)
            return list;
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
    juce::String whyNot;
    const auto* raw = text.toRawUTF8();
    return parseDocument (raw, std::strlen (raw), whyNot);
}

std::unique_ptr<juce::XmlElement> readPresetDocument (const EmbeddedFile& file)
{
    if (file.data == nullptr || file.size <= 0)
        return nullptr;
    juce::String whyNot;
    return parseDocument (file.data, (std::size_t) file.size, whyNot);
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, juce::String& whyNot)
{
    juce::MemoryBlock bytes;
    whyNot = readFileBounded (file, XmlLimits {}.maxBytes, bytes);
    if (whyNot.isNotEmpty())
        return nullptr;

    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();

    // Text saved as UTF-16 (with its byte order mark) reads as the framework reads such files.
    if (size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff)))
    {
        const auto text = juce::String::createStringFromData (data, (int) size);
        const auto* raw = text.toRawUTF8();
        return parseDocument (raw, std::strlen (raw), whyNot);
    }
    return parseDocument (static_cast<const char*> (bytes.getData()), size, whyNot);
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file)
{
    juce::String whyNot;
    return readPresetFile (file, whyNot);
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

void applyPresetXml (juce::AudioProcessorValueTreeState& parameters, std::unique_ptr<juce::XmlElement> element)
{
    if (element == nullptr)
        return;

    for (int i = 0; i < element->getNumAttributes(); ++i)
    {
        const auto& name = element->getAttributeName (i);
        if (name == StateNames::presetIndex || name == StateNames::presetName)
            continue;
        applyPresetValue (parameters, name, element->getAttributeValue (i).getDoubleValue());
    }

    // Children after attributes, so a PARAM child wins over an attribute of the same name.
    for (auto* child : element->getChildIterator())
    {
        if (child->isTextElement() || child->getTagName() != StateNames::parameter)
            continue;
        applyPresetValue (parameters, child->getStringAttribute (StateNames::parameterId),
                          child->getStringAttribute (StateNames::parameterValue).getDoubleValue());
    }
}
