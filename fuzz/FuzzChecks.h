#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The checks behind the fuzz targets, one per parser of outside input. Each feeds one input to the
// plug-in's own code and returns a description of the first fault it sees (an inconsistent result,
// a lost setting, a non-finite value or sample), or an empty string. Crashes and memory errors are
// left to the sanitizers. The regression test replays saved inputs through the same functions.
namespace fuzzchecks
{
using Check = juce::String (*) (const std::uint8_t* data, std::size_t size);

juce::String checkStateBlock (const std::uint8_t* data, std::size_t size);
juce::String checkPresetDocument (const std::uint8_t* data, std::size_t size);
juce::String checkUserPresetFile (const std::uint8_t* data, std::size_t size);
juce::String checkPresetIndex (const std::uint8_t* data, std::size_t size);
juce::String checkMidiBuffer (const std::uint8_t* data, std::size_t size);
juce::String checkRenderArguments (const std::uint8_t* data, std::size_t size);
juce::String checkRenderInput (const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name; // also the folder of its regression inputs under fuzz/regressions/
    Check check;
};

const std::vector<Target>& allTargets();

// A MIDI buffer from raw bytes: each event is a sample position byte, a length byte (0 to 7, so
// that short and over-long events occur) and that many data bytes; a cut-off tail stays short.
juce::MidiBuffer makeMidiBuffer (const std::uint8_t* data, std::size_t size);

// NUL-separated UTF-8 strings.
juce::StringArray splitArguments (const std::uint8_t* data, std::size_t size);

// For a fuzzer's main: runs a check and aborts with its message on a fault.
int runCheck (Check check, const std::uint8_t* data, std::size_t size);
} // namespace fuzzchecks
