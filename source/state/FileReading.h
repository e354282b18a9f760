#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Opens a file for reading only if it is a regular file (links followed): a folder, a device, a
// FIFO or a socket is refused, since reading one could block, never end or claim a size of 0.
// The check is made on the opened file itself. Null, with the reason in whyNot, otherwise.
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file, juce::String& whyNot);

// Reads a whole regular file of at most maxBytes. Reading stops after maxBytes + 1 bytes whatever
// size the file claims. Returns why the file was not read, or an empty string.
juce::String readFileBounded (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& bytes);

// What kind of thing is at the path when it exists but is not a regular file ("a folder, not a
// file", "a device, not a regular file", ...); empty for a regular file or nothing (links followed).
juce::String describeNonRegularFile (const juce::File& file);

// The C library's text for an error number, starting in lower case ("permission denied").
juce::String describeSystemError (int errorNumber);
