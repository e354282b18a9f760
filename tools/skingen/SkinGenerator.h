#pragma once

// Renders the editor's skin: background, glow, and the 128-frame filmstrips of every control and
// shadow, split into four 32-frame quarter files. Everything is drawn from code, deterministically,
// so the pictures can be rebuilt by the build instead of being committed.

#include "editor/EditorLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace bathyra::skin
{
// The editor's design space and frame counts: the pictures are drawn for where it puts them.
using EditorLayout::designHeight;
using EditorLayout::designWidth;
using EditorLayout::framesPerControl;
using EditorLayout::framesPerQuarter;
constexpr int quarterCount = framesPerControl / framesPerQuarter;

enum class TrackKind
{
    unipolar, // fill grows from the left end
    bipolar,  // fill grows from the centre (gains, tone)
    stepped   // a choice: detents at every option
};

struct ControlArt
{
    const char* parameterId;
    const char* assetName;
    const char* displayName;
    bool horizontal;
    juce::Rectangle<float> bounds;    // design units
    juce::Rectangle<float> labelArea; // where the editor draws the value text (design units)
    TrackKind kind;
    int steps;                        // number of options of a choice, else 0
    float previewProportion;          // the parameter's default, for the preview only
};

struct ShadowArt
{
    int controlIndex;
    juce::Rectangle<float> bounds;
};

const std::array<ControlArt, EditorLayout::numControls>& controls();
const std::array<ShadowArt, EditorLayout::numShadows>& shadows();
juce::Rectangle<float> glowArea();
juce::Rectangle<float> presetStripArea();

// Pixel size of one frame, and of the background and glow pictures.
juce::Point<int> controlFrameSize (int controlIndex);
juce::Point<int> shadowFrameSize (int shadowRow);
juce::Point<int> backgroundSize();
juce::Point<int> glowSize();

juce::Image renderBackground();
juce::Image renderGlow();
juce::Image renderControlFrame (int controlIndex, int frame);
juce::Image renderShadowFrame (int shadowRow, int frame);

// quarter is 0 to 3: frames quarter * 32 ... quarter * 32 + 31, left to right.
juce::Image renderControlFilmstrip (int controlIndex, int quarter);
juce::Image renderShadowFilmstrip (int shadowRow, int quarter);

// File names as the editor looks them up, relative to the skin folder.
juce::String controlFilmstripName (int controlIndex, int quarter);
juce::String shadowFilmstripName (int shadowRow, int quarter);

struct PictureInfo
{
    juce::String relativePath;
    int width = 0;
    int height = 0;
};

// Every picture the skin consists of, with its pixel size, without rendering anything.
std::vector<PictureInfo> pictureList();

// Bytes all pictures take once decoded as ARGB.
juce::int64 decodedBytes (const std::vector<PictureInfo>& pictures);

// Renders and writes every picture into folder (created if needed); threads > 1 renders files in
// parallel, with identical output. Returns false if a file could not be written.
bool writeSkin (const juce::File& folder, int threads = 0);

// The editor's composition at the given window size: background, shadows and one frame of each
// control at the given proportions (0 to 1), sample value texts, and the glow at glowOpacity.
juce::Image renderPreview (int width, int height, const std::array<float, EditorLayout::numControls>& proportions, float glowOpacity);
std::array<float, EditorLayout::numControls> previewProportions();
} // namespace bathyra::skin
