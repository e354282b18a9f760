#pragma once

#include <array>

// Where everything sits in the editor's 1920 x 1080 design space. The asset names are also the
// file names of the skin pictures, so the table is shared by the loader and the editor.
namespace EditorLayout
{
inline constexpr float designWidth = 1920.0f;
inline constexpr float designHeight = 1080.0f;
inline constexpr int numControls = 19;
inline constexpr int numShadows = 13;
inline constexpr int framesPerControl = 128;
inline constexpr int framesPerQuarter = 32;

struct ControlSpec
{
    const char* parameterID;
    int style; // 1 = horizontal slider, 0 = rotary control
    const char* assetName;
    float x, y, width, height;
    float labelX, labelY, labelWidth;
};

struct ShadowSpec
{
    int controlIndex;
    float x, y, width, height;
};

struct DesignRect
{
    float x, y, width, height;
};

inline constexpr std::array<ControlSpec, numControls> controlSpecs{ {
    { "wavesMode", 1, "Slider_1", 215, 348, 345, 24, 215, 374, 345 },
    { "wavesRate", 1, "Slider_2", 215, 427, 345, 23, 215, 452, 345 },
    { "wavesDepth", 1, "Slider_3", 215, 505, 345, 24, 215, 531, 345 },
    { "wavesFeedback", 1, "Slider_4", 215, 584, 345, 23, 215, 609, 345 },
    { "wavesSpread", 1, "Slider_5", 215, 662, 345, 24, 215, 688, 345 },
    { "depth", 0, "Logo", 743, 220, 434, 417, 743, 640, 434 },
    { "resonance", 0, "Knob_1", 552, 748, 102, 101, 552, 850, 102 },
    { "slope", 0, "Knob_2", 731, 748, 101, 102, 731, 850, 101 },
    { "lfoShape", 0, "Knob_3", 909, 748, 102, 102, 909, 850, 102 },
    { "lfoRate", 0, "Knob_4", 1088, 748, 101, 102, 1088, 850, 101 },
    { "lfoDepth", 0, "Knob_5", 1266, 748, 102, 101, 1266, 850, 102 },
    { "spaceMode", 1, "Slider_6", 1360, 348, 345, 24, 1360, 374, 345 },
    { "preDelay", 1, "Slider_7", 1360, 427, 345, 23, 1360, 452, 345 },
    { "damp", 1, "Slider_8", 1360, 505, 345, 24, 1360, 531, 345 },
    { "tone", 1, "Slider_9", 1360, 584, 345, 23, 1360, 609, 345 },
    { "wet", 1, "Slider_10", 1360, 662, 345, 24, 1360, 688, 345 },
    { "input", 1, "Slider_In", 361, 924, 250, 44, 361, 970, 250 },
    { "mix", 1, "Slider_Mix", 726, 924, 468, 44, 726, 970, 468 },
    { "output", 1, "Slider_Out", 1309, 924, 251, 44, 1309, 970, 251 },
} };

inline constexpr std::array<ShadowSpec, numShadows> shadowSpecs{ {
    { 0, 65, 210, 645, 300 },
    { 1, 65, 288, 645, 300 },
    { 2, 65, 367, 645, 300 },
    { 3, 65, 445, 645, 300 },
    { 4, 65, 524, 645, 300 },
    { 11, 1210, 210, 645, 300 },
    { 12, 1210, 288, 645, 300 },
    { 13, 1210, 367, 645, 300 },
    { 14, 1210, 445, 645, 300 },
    { 15, 1210, 524, 645, 300 },
    { 16, 211, 796, 550, 284 },
    { 17, 576, 796, 768, 284 },
    { 18, 1159, 796, 551, 284 },
} };

inline constexpr DesignRect glowArea{ 112, 85, 1696, 931 };
inline constexpr DesignRect taskbarArea{ 753, 113, 414, 37 };

// A horizontal slider's thumb in the skin's pictures: its radius, and how far its centre stays
// from either end of the control at the minimum and the maximum. Frame k of 128 shows the thumb at
// k / 127 of the travel between those two points, which the editor maps drags to.
constexpr float sliderThumbRadius (float controlHeight) noexcept
{
    return controlHeight > 30.0f ? 16.0f : controlHeight * 0.42f;
}

constexpr float sliderThumbInset (float controlHeight) noexcept
{
    return sliderThumbRadius (controlHeight) + 1.0f;
}

constexpr float sliderThumbTravel (const ControlSpec& spec) noexcept
{
    return spec.width - 2.0f * sliderThumbInset (spec.height);
}

// A rotary control's full range takes a vertical drag of this many design units (250 pixels at
// the default window height), so it feels the same at every window size.
inline constexpr float rotaryDragExtent = 417.0f;

inline constexpr unsigned int darkLabelColour = 0xFF101010;
inline constexpr unsigned int lightLabelColour = 0xFFE6E9EF;

// The controls of rows 0-4 (waves) and 11-15 (space) sit on the two side panels.
constexpr bool isPanelRow (int row) noexcept
{
    return (row >= 0 && row <= 4) || (row >= 11 && row <= 15);
}

// The two side panels are pale glass, so their labels are dark.
constexpr unsigned int labelColourFor (int row) noexcept
{
    return isPanelRow (row) ? darkLabelColour : lightLabelColour;
}
} // namespace EditorLayout
