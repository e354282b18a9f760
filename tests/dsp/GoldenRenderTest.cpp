// The sound of the whole chain, pinned: short excerpts of fixed renders are kept as data, so any
// later change to the sound shows here. Regenerate deliberately with
//   BATHYRA_UPDATE_GOLDEN=1 build/tests/bathyra_dsp_tests --gtest_filter='GoldenRender*'
#include "support/ChainHarness.h"
#include "support/KeptValues.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One kept render. The name serves as both the file name under tests/golden and the test's
// parameter name, so it must be unique and hold only letters, digits and underscores.
struct GoldenCase
{
    const char* name;
    int channels;
    double rate;
    int block;
    bool impulse; // else noise
    std::function<void (EffectSettings&)> settings;
};

// Settings over the chain tests' own (testSettings), as the processor would give them (baseCutoff
// instead of depth).
const GoldenCase goldenCases[] = {
    { "defaults_impulse_stereo48k", 2, 48000.0, 512, true,
      [] (EffectSettings& s) { s.baseCutoff = 74.12f, s.tone = 40.0f, s.wavesMode = 2, s.wavesRate = 0.4f, s.lfoRate = 0.25f; } },
    { "deep_noise_stereo48k", 2, 48000.0, 173, false,
      [] (EffectSettings& s) {
          s.baseCutoff = 300.0f, s.slope = 2, s.resonance = 80.0f, s.lfoShape = 3, s.lfoRate = 6.0f, s.lfoDepth = 70.0f;
          s.wavesMode = 0, s.wavesFeedback = 70.0f, s.wavesSpread = 100.0f, s.wavesDepth = 85.0f, s.wavesRate = 3.0f;
          s.spaceMode = 5, s.preDelay = 5.0f, s.damp = 20.0f, s.tone = 60.0f, s.wet = 70.0f;
      } },
    { "bright_noise_mono44k", 1, 44100.0, 64, false,
      [] (EffectSettings& s) {
          s.baseCutoff = 6000.0f, s.slope = 0, s.resonance = 10.0f, s.lfoShape = 1, s.lfoRate = 2.0f, s.lfoDepth = 100.0f;
          s.wavesMode = 3, s.spaceMode = 0, s.damp = 90.0f, s.tone = -20.0f, s.wet = 50.0f;
      } },
    { "saw_impulse_stereo96k", 2, 96000.0, 1024, true,
      [] (EffectSettings& s) {
          s.baseCutoff = 1500.0f, s.slope = 1, s.resonance = 100.0f, s.lfoShape = 2, s.lfoRate = 20.0f, s.lfoDepth = 40.0f;
          s.wavesMode = 1, s.wavesFeedback = 100.0f, s.spaceMode = 3, s.wet = 100.0f;
      } },
};

// Excerpts: the direct sound and, after the reverb's onset, the early tail.
constexpr int excerptLength = 192;
constexpr int excerptStarts[] = { 0, 2300 };
// Has to reach the end of the last excerpt: 2300 + 192 = 2492 samples. The 2300 repeats the second
// entry of excerptStarts, so the two must move together.
constexpr int renderLength = 2300 + excerptLength;

// Renders the case through a new harness and joins the excerpts into one list, channels
// interleaved: 2 x 192 x 2 = 768 values in stereo, 384 in mono.
std::vector<float> renderExcerpts (const GoldenCase& c)
{
    ChainHarness h (c.channels, c.rate, c.block);
    c.settings (h.settings);
    juce::AudioBuffer<float> input (c.channels, renderLength);
    if (c.impulse)
    {
        // A new AudioBuffer holds undefined samples, so the rest has to be zeroed before the
        // impulse is set.
        input.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            input.setSample (ch, 0, 0.8f);
    }
    else
    {
        // These arguments belong to the kept data: with another level, length or last number the
        // noise would differ and the kept noise renders would no longer match.
        input = makeNoise (c.channels, renderLength, 0.5f, 20261221);
    }
    const auto out = h.run (input);

    std::vector<float> excerpts;
    // In stereo, entries 0 and 1 are left and right of sample 0, and entry 384 is left of sample
    // 2300.
    for (int start : excerptStarts)
        for (int i = start; i < start + excerptLength; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                excerpts.push_back (out.getSample (ch, i));
    return excerpts;
}

juce::File goldenFile (const GoldenCase& c)
{
    // The root is fixed when the tests are built, so the lookup does not depend on the working
    // directory.
    return juce::File (BATHYRA_SOURCE_DIR).getChildFile ("tests/golden").getChildFile (juce::String (c.name) + ".txt");
}

void writeGolden (const juce::File& file, const GoldenCase& c, const std::vector<float>& values)
{
    juce::String header;
    // Both ends of the printed ranges are inclusive: 0..191 and 2300..2491.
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

    // Any non-empty value switches from comparing to rewriting. The skip keeps a regenerating run
    // from being reported as a passed comparison.
    if (juce::SystemStats::getEnvironmentVariable ("BATHYRA_UPDATE_GOLDEN", {}).isNotEmpty())
    {
        writeGolden (file, c, rendered);
        GTEST_SKIP() << "rewrote " << file.getFullPathName();
    }

    const auto golden = readKeptValues (file);
    // Has to end the test on a mismatch, since the loop below indexes rendered by golden's size.
    ASSERT_EQ (golden.size(), rendered.size()) << "missing or short " << file.getFullPathName();

    float worst = 0.0f;
    float peak = 0.0f;
    for (size_t i = 0; i < golden.size(); ++i)
    {
        worst = std::max (worst, std::abs (golden[i] - rendered[i]));
        peak = std::max (peak, std::abs (golden[i]));
    }
    EXPECT_GT (peak, 1e-4f) << "the kept render must not be silence";
    // An absolute bound, about 17 float steps near 1.0: rounding may differ slightly between
    // builds, the sound may not.
    EXPECT_LT (worst, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P (Chain, GoldenRender, ::testing::ValuesIn (goldenCases),
                          [] (const auto& info) { return std::string (info.param.name); });
