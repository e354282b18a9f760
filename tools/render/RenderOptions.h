#pragma once

#include "state/FactoryPresets.h"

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
    juce::String preset;                    // factory preset by number, display name or name
    std::optional<juce::File> presetFile;   // a user preset file, applied after the factory preset

    // A controller on a channel bound to a parameter, as MIDI learn binds them.
    struct ControllerMapping
    {
        int controllerNumber = 0; // 0 to 127
        int channel = 1;          // 1 to 16
        juce::String parameterID;
    };

    std::optional<juce::File> midiFile;               // a standard MIDI file played into the render
    std::vector<ControllerMapping> controllerMappings; // --map, in command-line order
    std::optional<juce::File> stateFile;              // a plug-in state block, applied before the presets
    std::optional<juce::File> saveStateFile;          // where the state block the render starts from is written
    bool listPresets = false;
    int blockSize = 512;
    double tailSeconds = 0.0;
    int bitsPerSample = 32;
    bool tpdfDither = true;   // --dither tpdf (the default) or none, for 16 and 24-bit output
    juce::int64 seed = 1;     // --seed: the Random LFO shape's generator and the dither noise
    bool showHelp = false;
};

struct ParsedArguments
{
    RenderOptions options;
    juce::String error; // empty when the arguments are usable
};

ParsedArguments parseRenderArguments (const juce::StringArray& arguments);

juce::String renderUsage();

// Position in `presets` of the preset named by its 1-based number ("5", "005"), its display name
// ("005 - Bathyra's Lair") or its name ("Bathyra's Lair"), letter case ignored; -1 when none.
int findFactoryPreset (const std::vector<PresetEntry>& presets, const juce::String& numberOrName);

// Parses a whole decimal number ("12", "-3.5", "1e3"); anything else, or a non-finite value, gives none.
std::optional<double> parseNumber (const juce::String& text);

// Sets a parameter from text in its own units, as typed into the plug-in's value labels: a number
// for float parameters, optionally followed by the parameter's unit ("6 dB", "50 %", "-inf dB"),
// an index or a choice name for choice parameters, 0/1/on/off/true/false for the switch. A number
// outside the parameter's range is refused. Returns an error message, or an empty string on
// success.
juce::String applyParameterSetting (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                                    const juce::String& valueText);
