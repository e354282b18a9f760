// Every stage of the chain, pinned against renders of full-scale noise kept as data: the filtered
// signal (cascade and colour), the waves signal (resonator and spread), the reverb send after
// pre-delay and reverb, and the finished output. The kept renders come from the chain as it was
// before its control values and loops were vectorised (library sin, pow and tan every sample); the
// faster loops and vector functions that replaced them may move any stage by at most 1e-6.
// Regenerate only on a deliberate change of the sound, with
//   BATHYRA_UPDATE_STAGE_REFERENCE=1 build/tests/bathyra_dsp_tests --gtest_filter='StageTolerance*'
#include "support/ChainHarness.h"
#include "support/KeptValues.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct SettingChange
{
    int atSample;
    std::function<void (EffectSettings&)> apply;
};

struct StageCase
{
    const char* name;
    int channels;
    double rate;
    int block;
    std::function<void (EffectSettings&)> settings;
    std::vector<SettingChange> changes; // applied before the first block that starts at or after atSample
    juce::int64 randomSeed = 0;         // of the sample-and-hold level; 0: left to the clock
};

// Settings over the chain tests' own (testSettings), as the processor would give them (baseCutoff
// instead of depth).
const StageCase stageCases[] = {
    { "defaults_stereo48k", 2, 48000.0, 512, [] (EffectSettings&) {}, {} },
    { "busy_stereo48k", 2, 48000.0, 173,
      [] (EffectSettings& s) {
          s.slope = 2, s.resonance = 100.0f, s.lfoShape = 0, s.lfoRate = 6.0f, s.lfoDepth = 100.0f;
          s.wavesMode = 1, s.wavesFeedback = 70.0f, s.wavesSpread = 100.0f, s.wavesDepth = 100.0f, s.wavesRate = 3.0f;
          s.spaceMode = 5, s.preDelay = 20.0f, s.damp = 10.0f, s.tone = 60.0f, s.wet = 100.0f;
      },
      { { 4000,
          [] (EffectSettings& s) {
              s.wet = 60.0f, s.baseCutoff = 2500.0f, s.tone = -30.0f, s.wavesSpread = 20.0f, s.preDelay = 3.0f;
              s.spaceMode = 1, s.damp = 80.0f;
          } },
        { 8000, [] (EffectSettings& s) { s.wavesSpread = 0.0f, s.slope = 0, s.wavesFeedback = 100.0f; } } } },
    { "random_mono44k", 1, 44100.0, 64,
      [] (EffectSettings& s) {
          s.slope = 0, s.resonance = 60.0f, s.lfoShape = 4, s.lfoRate = 9.0f, s.lfoDepth = 80.0f, s.baseCutoff = 900.0f;
          s.wavesMode = 3, s.wavesFeedback = 100.0f, s.wavesDepth = 70.0f, s.spaceMode = 0, s.damp = 90.0f, s.wet = 50.0f;
      },
      { { 6000, [] (EffectSettings& s) { s.lfoShape = 3, s.slope = 1; } } },
      77 },
    { "bright_stereo96k", 2, 96000.0, 1024,
      [] (EffectSettings& s) {
          s.slope = 1, s.resonance = 0.0f, s.lfoShape = 2, s.lfoRate = 20.0f, s.lfoDepth = 100.0f, s.baseCutoff = 14000.0f;
          s.wavesMode = 2, s.wavesSpread = 60.0f, s.spaceMode = 3, s.tone = 100.0f, s.wet = 80.0f;
      },
      { { 7000, [] (EffectSettings& s) { s.lfoShape = 1, s.baseCutoff = 20.0f, s.tone = -100.0f; } } } },
};

void PrintTo (const StageCase& c, std::ostream* os) { *os << c.name; }

constexpr int renderLength = 12000;
constexpr int excerptLength = 64;
constexpr int excerptStarts[] = { 0, 5000, renderLength - excerptLength };
constexpr const char* stageNames[] = { "filtered", "waves", "space", "output" };

// Per stage, per excerpt, per sample, channels interleaved.
std::vector<float> renderStages (const StageCase& c)
{
    ChainHarness h (c.channels, c.rate, c.block);
    c.settings (h.settings);
    if (c.randomSeed != 0)
        h.chain.setRandomSeed (c.randomSeed);
    const auto input = makeNoise (c.channels, renderLength, 1.0f, 1515);

    std::vector<std::vector<float>> stages (4, std::vector<float> ((size_t) (renderLength * c.channels)));
    size_t nextChange = 0;
    juce::AudioBuffer<float> output (input);
    for (int start = 0; start < renderLength; start += c.block)
    {
        while (nextChange < c.changes.size() && c.changes[nextChange].atSample <= start)
            c.changes[nextChange++].apply (h.settings);
        const int n = std::min (c.block, renderLength - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), c.channels, start, n);
        h.chain.setSettings (h.settings);
        h.chain.process (view);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto at = (size_t) ((start + i) * c.channels + ch);
                const float filtered = h.chain.getFilteredSignal().getSample (ch, i);
                stages[0][at] = filtered;
                stages[1][at] = h.chain.getMixSignal().getSample (ch, i) - filtered;
                stages[2][at] = h.chain.getSpaceSignal().getSample (ch, i);
                stages[3][at] = view.getSample (ch, i);
            }
    }

    std::vector<float> excerpts;
    for (const auto& stage : stages)
        for (int s : excerptStarts)
            for (int i = s * c.channels; i < (s + excerptLength) * c.channels; ++i)
                excerpts.push_back (stage[(size_t) i]);
    return excerpts;
}

juce::File referenceFile (const StageCase& c)
{
    return juce::File (BATHYRA_SOURCE_DIR).getChildFile ("tests/golden").getChildFile (juce::String ("stages_") + c.name + ".txt");
}

void writeReference (const juce::File& file, const StageCase& c, const std::vector<float>& values)
{
    juce::String header;
    header << c.name << ": " << c.channels << " ch, " << c.rate << " Hz, blocks of " << c.block
           << ", full-scale noise; stages filtered, waves, space, output; each at samples";
    for (int s : excerptStarts)
        header << " " << s << ".." << s + excerptLength - 1;
    header << ", channels interleaved";
    writeKeptValues (file, header, values);
}
} // namespace

class StageTolerance : public ::testing::TestWithParam<StageCase>
{
};

TEST_P (StageTolerance, EveryStageStaysWithinOneMillionthOfTheKeptRender)
{
    const auto& c = GetParam();
    const auto rendered = renderStages (c);
    const auto file = referenceFile (c);

    if (juce::SystemStats::getEnvironmentVariable ("BATHYRA_UPDATE_STAGE_REFERENCE", {}).isNotEmpty())
    {
        writeReference (file, c, rendered);
        GTEST_SKIP() << "rewrote " << file.getFullPathName();
    }

    const auto reference = readKeptValues (file);
    ASSERT_EQ (reference.size(), rendered.size()) << "missing or short " << file.getFullPathName();

    const size_t perStage = reference.size() / 4;
    for (size_t stage = 0; stage < 4; ++stage)
    {
        float worst = 0.0f, peak = 0.0f;
        for (size_t i = stage * perStage; i < (stage + 1) * perStage; ++i)
        {
            worst = std::max (worst, std::abs (reference[i] - rendered[i]));
            peak = std::max (peak, std::abs (reference[i]));
        }
        EXPECT_GT (peak, 1e-3f) << stageNames[stage] << ": the kept render must not be silence";
        EXPECT_LE (worst, 1e-6f) << stageNames[stage];
    }
}

INSTANTIATE_TEST_SUITE_P (Chain, StageTolerance, ::testing::ValuesIn (stageCases),
                          [] (const auto& info) { return std::string (info.param.name); });
