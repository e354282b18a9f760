#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>

// The render tool's input files: the audio to process and the MIDI file to play into it.

struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String formatName;   // "WAV" or "AIFF"
    juce::int64 length = 0;    // the frames the file really holds
    juce::String warning;      // a header that promises more than the file holds
};

// Opens a WAV or AIFF file, chosen by its content rather than its extension, and finds how many
// frames it really holds: a file cut short renders the frames it has (with a warning), and a
// streamed file whose header gives no length (a data size of 0xFFFFFFFF) reads to its end.
// Returns why the file cannot be read (not a regular file, an unsupported format, named), or an
// empty string.
juce::String openAudioInput (const juce::File& file, AudioInput& input);
juce::String openAudioInput (std::unique_ptr<juce::InputStream> stream, AudioInput& input);

struct MidiInput
{
    juce::MidiMessageSequence events; // all tracks merged, in time order, timed in seconds
    int numControllerEvents = 0;
    juce::StringArray warnings;       // parts of the file whose events are not played
};

// Reads a standard MIDI file of at most maxMidiFileBytes: tempo-mapped or SMPTE time (24, 25,
// 29.97 drop-frame and 30 frames per second, as the standard defines them). A time division of 0
// or an SMPTE rate the standard does not have is refused; a chunk of unknown type and a track that
// cannot be read to its end give a warning, since their events are not played. Returns why the
// file cannot be read, or an empty string.
juce::String readMidiFile (const juce::File& file, MidiInput& input);
juce::String readMidiData (const void* data, std::size_t size, MidiInput& input);

inline constexpr std::size_t maxMidiFileBytes = 64 << 20;
