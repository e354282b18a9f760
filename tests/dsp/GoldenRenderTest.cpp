// The sound of the whole chain, pinned: short excerpts of fixed renders are kept as data, so any
// later change to the sound shows here. Regenerate deliberately with
//   BATHYRA_UPDATE_GOLDEN=1 build/tests/bathyra_dsp_tests --gtest_filter='GoldenRender*'
#include "support/ChainHarness.h"
#include "support/KeptValues.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct GoldenCase
{
    const char* name;
    int channels;
    double rate;
    int block;
    bool impulse; // else noise
    std::map<std::string, float> settings;
};

// Settings as the processor would push them (baseCutoff instead of depth).
const GoldenCase goldenCases[] = {
    { "defaults_impulse_stereo48k", 2, 48000.0, 512, true,
      { { "baseCutoff", 74.12f }, { "tone", 40.0f }, { "wavesMode", 2 }, { "wavesRate", 0.4f }, { "lfoRate", 0.25f } } },
    { "deep_noise_stereo48k", 2, 48000.0, 173, false,
      { { "baseCutoff", 300.0f }, { "slope", 2 }, { "resonance", 80.0f }, { "lfoShape", 3 }, { "lfoRate", 6.0f },
        { "lfoDepth", 70.0f }, { "wavesMode", 0 }, { "wavesFeedback", 70.0f }, { "wavesSpread", 100.0f },
        { "wavesDepth", 85.0f }, { "wavesRate", 3.0f }, { "spaceMode", 5 }, { "preDelay", 5.0f }, { "damp", 20.0f },
        { "tone", 60.0f }, { "wet", 70.0f } } },
    { "bright_noise_mono44k", 1, 44100.0, 64, false,
      { { "baseCutoff", 6000.0f }, { "slope", 0 }, { "resonance", 10.0f }, { "lfoShape", 1 }, { "lfoRate", 2.0f },
        { "lfoDepth", 100.0f }, { "wavesMode", 3 }, { "spaceMode", 0 }, { "damp", 90.0f }, { "tone", -20.0f },
        { "wet", 50.0f } } },
    { "saw_impulse_stereo96k", 2, 96000.0, 1024, true,
      { { "baseCutoff", 1500.0f }, { "slope", 1 }, { "resonance", 100.0f }, { "lfoShape", 2 }, { "lfoRate", 20.0f },
        { "lfoDepth", 40.0f }, { "wavesMode", 1 }, { "wavesFeedback", 100.0f }, { "spaceMode", 3 }, { "wet", 100.0f } } },
};

// Excerpts: the direct sound and, after the reverb's onset, the early tail.
constexpr int excerptLength = 192;
constexpr int excerptStarts[] = { 0, 2300 };
constexpr int renderLength = 2300 + excerptLength;

void apply (EffectChain& chain, const std::map<std::string, float>& settings)
{
    for (const auto& [id, v] : settings)
    {
        if (id == "baseCutoff") chain.baseCutoff = v;
        else if (id == "tone") chain.tone = v;
        else if (id == "wavesMode") chain.wavesMode = (int) v;
        else if (id == "wavesRate") chain.wavesRate = v;
        else if (id == "wavesDepth") chain.wavesDepth = v;
        else if (id == "wavesFeedback") chain.wavesFeedback = v;
        else if (id == "wavesSpread") chain.wavesSpread = v;
        else if (id == "lfoRate") chain.lfoRate = v;
        else if (id == "lfoDepth") chain.lfoDepth = v;
        else if (id == "lfoShape") chain.lfoShape = (int) v;
        else if (id == "slope") chain.slope = (int) v;
        else if (id == "resonance") chain.resonance = v;
        else if (id == "spaceMode") chain.spaceMode = (int) v;
        else if (id == "preDelay") chain.preDelay = v;
        else if (id == "damp") chain.damp = v;
        else if (id == "wet") chain.wet = v;
        else ADD_FAILURE() << "unknown setting " << id;
    }
}

std::vector<float> renderExcerpts (const GoldenCase& c)
{
    ChainHarness h (c.channels, c.rate, c.block);
    apply (h.chain, c.settings);
    juce::AudioBuffer<float> input (c.channels, renderLength);
    if (c.impulse)
    {
        input.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            input.setSample (ch, 0, 0.8f);
    }
    else
    {
        input = makeNoise (c.channels, renderLength, 0.5f, 20261221);
    }
    const auto out = h.run (input);

    std::vector<float> excerpts;
    for (int start : excerptStarts)
        for (int i = start; i < start + excerptLength; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                excerpts.push_back (out.getSample (ch, i));
    return excerpts;
}

juce::File goldenFile (const GoldenCase& c)
{
    return juce::File (BATHYRA_SOURCE_DIR).getChildFile ("tests/golden").getChildFile (juce::String (c.name) + ".txt");
}

void writeGolden (const juce::File& file, const GoldenCase& c, const std::vector<float>& values)
{
    juce::String header;
    header << c.name << ": " << c.channels << " ch, " << c.rate << " Hz, blocks of " << c.block << "; samples "
           << excerptStarts[0] << ".." << excerptStarts[0] + excerptLength - 1 << " and " << excerptStarts[1] << ".."
           << excerptStarts[1] + excerptLength - 1 << ", channels interleaved";
    writeKeptValues (file, header, values);
}
} // namespace

class GoldenRender : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (GoldenRender, ChainOutputMatchesTheKeptRender)
{
    const auto& c = GetParam();
    const auto rendered = renderExcerpts (c);
    const auto file = goldenFile (c);

    if (juce::SystemStats::getEnvironmentVariable ("BATHYRA_UPDATE_GOLDEN", {}).isNotEmpty())
    {
        writeGolden (file, c, rendered);
        GTEST_SKIP() << "rewrote " << file.getFullPathName();
    }

    const auto golden = readKeptValues (file);
    ASSERT_EQ (golden.size(), rendered.size()) << "missing or short " << file.getFullPathName();

    float worst = 0.0f;
    float peak = 0.0f;
    for (size_t i = 0; i < golden.size(); ++i)
    {
        worst = std::max (worst, std::abs (golden[i] - rendered[i]));
        peak = std::max (peak, std::abs (golden[i]));
    }
    EXPECT_GT (peak, 1e-4f) << "the kept render must not be silence";
    EXPECT_LT (worst, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P (Chain, GoldenRender, ::testing::ValuesIn (goldenCases),
                          [] (const auto& info) { return std::string (info.param.name); });
