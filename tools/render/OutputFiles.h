#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <vector>

// The render tool's outputs. Each file is written to a temporary file beside its target, every
// write, the flush to disk and the close are checked, and only a complete file is renamed over
// the target, keeping the old file's permissions: a failed or interrupted render leaves the old
// file as it was and no temporary file behind.

// Removes the temporary files still open when SIGINT, SIGTERM or SIGHUP arrives, then lets the
// signal end the process as it would have (so the exit status is non-zero).
void removeTemporaryFilesOnInterrupt();

// Why `target` may not be written, or an empty string: it is a folder, a device or another file
// that is not a regular file, read-only, in a folder that does not exist or cannot be written, or
// the same file as one of `inputs` (links followed). A link to a file is resolved, so that the
// file is replaced and the link kept.
juce::String checkOutputTarget (juce::File& target, const std::vector<juce::File>& inputs);

// Whether two paths name the same file: the same file on disk when both exist (links followed),
// otherwise the same path once the folder holding it is resolved.
bool isSameFile (const juce::File& a, const juce::File& b);

class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile(); // removes the temporary file unless it was committed

    // Why the temporary file could not be made or written; empty while all is well.
    const juce::String& getError() const noexcept { return error; }
    const juce::File& getTarget() const noexcept { return target; }
    juce::int64 getPosition() const noexcept { return position; }

    bool write (const void* data, std::size_t numBytes);
    bool setPosition (juce::int64 newPosition);

    // Flushes the data to disk and closes the file, both checked.
    bool finish();

    // Gives the finished file the old target's permissions (or the default ones) and renames it
    // over the target.
    bool commit();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

private:
    bool fail (const juce::String& what, int errorNumber);

    juce::File target, temporary;
    int descriptor = -1;
    int slot = -1; // in the list the interrupt handler clears
    juce::int64 position = 0;
    juce::String error;
    bool committed = false;
};

enum class Dither
{
    none,
    tpdf
};

// Writes a WAV file: 16 or 24-bit PCM, rounded to the nearest step after optional triangular
// (TPDF) dither of one step peak, or 32-bit float with the extended format header and a fact
// chunk. Files beyond 4 GiB become RF64. Counts the samples that clipped (PCM) or exceed full
// scale (float, kept as they are).
class WavWriter
{
public:
    WavWriter (PendingFile& file, double sampleRate, int numChannels, int bitsPerSample, Dither dither, juce::int64 seed);

    bool write (const juce::AudioBuffer<float>& buffer, int numSamples);

    // Writes the final header; the file still has to be finished and committed.
    bool finish();

    juce::int64 getNumClipped() const noexcept { return clipped; }

private:
    bool writeHeader();

    PendingFile& file;
    const double sampleRate;
    const int channels, bits;
    const Dither dither;
    juce::Random ditherNoise;
    juce::int64 frames = 0, clipped = 0;
    juce::HeapBlock<unsigned char> packed;
    int packedFrames = 0;
};
