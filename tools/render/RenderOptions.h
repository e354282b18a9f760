#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// Command line of bathyra-render.
struct RenderOptions
{
    struct Setting
    {
        juce::String parameterID;
        juce::String valueText;
    };

    std::optional<juce::File> inputFile; // none: the built-in test phrase
    juce::File outputFile;
    std::vector<Setting> settings;
    int blockSize = 512;
    double tailSeconds = 0.0;
    int bitsPerSample = 32;
    bool showHelp = false;
};

struct ParsedArguments
{
    RenderOptions options;
    juce::String error; // empty when the arguments are usable
};

ParsedArguments parseRenderArguments (const juce::StringArray& arguments);

juce::String renderUsage();

// Parses a whole decimal number ("12", "-3.5", "1e3"); anything else, or a non-finite value, gives none.
std::optional<double> parseNumber (const juce::String& text);

// Sets a parameter from text in its own units: a number for float parameters, an index or a
// choice name for choice parameters, 0/1/on/off/true/false for the switch. Returns an error
// message, or an empty string on success.
juce::String applyParameterSetting (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                                    const juce::String& valueText);
