#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <vector>

// Renders kept as data under tests/golden: one value a line after '#' comment lines, written with
// enough digits to read back the same float.
inline std::vector<float> readKeptValues (const juce::File& file)
{
    std::vector<float> values;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            values.push_back (line.getFloatValue());
    return values;
}

inline void writeKeptValues (const juce::File& file, const juce::String& header, const std::vector<float>& values)
{
    juce::String text;
    text << "# " << header << "\n";
    char number[32];
    for (float v : values)
    {
        std::snprintf (number, sizeof (number), "%.9g\n", (double) v);
        text << number;
    }
    file.replaceWithText (text, false, false, "\n");
}
