#pragma once

#include "state/BoundedXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The outcome of reading a plug-in state block: the document, or why there is none.
struct StateBlockReading
{
    std::unique_ptr<juce::XmlElement> document;
    juce::String error; // empty exactly when there is a document
};

// Reads a state block (magic number 0x21324356, a length field, the XML text and a terminating
// zero byte, as copyXmlToBinary writes it) with every check the plug-in makes before it applies
// one: the header, the bounds of checkXmlText, the framework's parse and a PARAMETERS root. The
// processor's setStateInformation and the render tool's --state both read blocks through this.
StateBlockReading readStateBlock (const void* data, std::size_t sizeInBytes);

// The largest XML text a state block may hold.
inline constexpr std::size_t maxStateTextBytes = XmlLimits {}.maxBytes;
