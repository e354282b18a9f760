// Every factory preset played with noise and with a tone at 48 kHz: it must stay finite, must not
// run away and must not fall silent.
#include "state/FactoryPresets.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int length = 2 * 48000;
constexpr float sixDecibelsOverFullScale = 1.9953f;

// -60 dBFS: far below anything a preset at 80 % mix or more can make of a -11 dBFS input, far
// above the round-off of a chain that has gone quiet.
constexpr float silenceRms = 0.001f;

struct Listening
{
    bool finite = false;
    float peak = 0.0f;
    float tailRms = 0.0f;
};

Listening listen (const PresetEntry& preset, const juce::AudioBuffer<float>& input)
{
    ProcessorHarness harness (2, sampleRate, 512);
    applyPresetXml (harness.processor.parameters, readPresetDocument (findEmbeddedResource (preset.fileName)));
    const auto output = harness.run (input);

    Listening result;
    result.finite = allFinite (output);
    result.peak = output.getMagnitude (0, output.getNumSamples());
    const int half = output.getNumSamples() / 2;
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        result.tailRms = std::max (result.tailRms, output.getRMSLevel (ch, half, output.getNumSamples() - half));
    return result;
}

void listenToEveryPreset (const juce::AudioBuffer<float>& input)
{
    const auto presets = loadFactoryPresetList();
    ASSERT_EQ (presets.size(), 250u);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.displayName);
        const auto heard = listen (preset, input);
        ASSERT_TRUE (heard.finite);
        EXPECT_LE (heard.peak, sixDecibelsOverFullScale);
        EXPECT_GT (heard.tailRms, silenceRms);
    }
}
} // namespace

TEST (PresetListening, EveryPresetPlaysNoiseAudiblyWithoutRunaway)
{
    listenToEveryPreset (makeNoise (2, length, 0.5f, 11));
}

TEST (PresetListening, EveryPresetPlaysAToneAudiblyWithoutRunaway)
{
    listenToEveryPreset (makeSine (2, length, 220.0, sampleRate, 0.5f));
}
