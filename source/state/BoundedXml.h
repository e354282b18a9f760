#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Bounds on XML text from outside the plug-in (state blocks, preset files). The documents the
// plug-in writes nest three elements deep (PARAMETERS, MIDI_MAPPINGS, MAP), carry at most 22
// attributes on one element and take a few kilobytes; these limits leave ample room above that.
struct XmlLimits
{
    std::size_t maxBytes = 1 << 20;
    int maxDepth = 8;
    int maxAttributes = 64;
};

// Checks XML text in one pass, in time linear in its length and before the framework's parser
// sees it (that parser recurses once per nesting level and ignores repeated attributes): strict
// UTF-8, at most maxBytes, elements nested at most maxDepth deep, at most maxAttributes per
// element, no attribute named twice in one element, only the predefined entities and character
// references to characters a text can hold, no document type declaration, every element closed by its own
// end tag, and nothing but white space, comments and processing instructions around the root.
// The text ends at its first NUL byte, as it does for the framework's string. Returns why the
// text is refused, or an empty string.
juce::String checkXmlText (const char* text, std::size_t numBytes, const XmlLimits& limits = {});

// The document element of text that passes checkXmlText and the framework's parser; null, with
// the reason in whyNot, otherwise.
std::unique_ptr<juce::XmlElement> parseBoundedXml (const char* text, std::size_t numBytes, juce::String& whyNot,
                                                   const XmlLimits& limits = {});
