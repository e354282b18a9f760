// The chain's idle state: after the input has stopped and everything has decayed below -150 dBFS
// the chain outputs exact zeros without computing, and when sound returns it goes on as if it had
// run all along. Each case plays sound, long silences (with setting changes in them) and sound
// again through a chain that may idle and one that never does, and compares them sample by sample.
#include "support/ChainHarness.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{
constexpr float notAudible = 1.0e-7f; // -140 dBFS
// The sound: noise at -12 dBFS. (The two chains' memories differ by what was below -150 dBFS when one
// of them stopped, so their sums with the returning sound may round apart by a unit in the last
// place of the signal: at full scale that unit alone is 6e-8 to 1.2e-7.)
constexpr float soundLevel = 0.25f;

struct Segment
{
    double seconds;
    bool sound;                              // full-scale noise, else exact silence
    std::function<void (EffectSettings&)> then; // settings changed at the segment's start
    std::optional<bool> idleAtEnd;           // where the idling chain must (not) be idle
};

struct IdleCase
{
    const char* name;
    int channels;
    double rate;
    int block;
    std::function<void (EffectSettings&)> settings;
    std::vector<Segment> segments;
    juce::int64 randomSeed = 0; // of the sample-and-hold level; 0: left to the clock
};

void PrintTo (const IdleCase& c, std::ostream* os) { *os << c.name; }

const auto nothing = [] (EffectSettings&) {};

const IdleCase idleCases[] = {
    // The defaults (a 6 s reverb); in the silence, changes of wet and feedback that must be heard
    // when sound returns, and a longer decay that must not wake the dead tail.
    { "defaults_stereo48k", 2, 48000.0, 512, nothing,
      { { 0.5, true, nothing, false },
        { 50.0, false, nothing, true },
        { 1.0, false, [] (EffectSettings& s) { s.wet = 90.0f, s.wavesFeedback = 40.0f, s.spaceMode = 5, s.baseCutoff = 3000.0f; }, true },
        { 0.5, true, nothing, false },
        { 2.0, false, nothing, {} } } },
    // Steep resonant cascade, long pre-delay, random LFO, slowly decaying waves loop, odd blocks.
    { "steep_mono44k", 1, 44100.0, 173,
      [] (EffectSettings& s) {
          s.slope = 2, s.resonance = 100.0f, s.lfoShape = 4, s.lfoRate = 3.0f, s.lfoDepth = 90.0f, s.baseCutoff = 700.0f;
          s.wavesFeedback = 50.0f, s.wavesMode = 0, s.preDelay = 250.0f, s.spaceMode = 0, s.damp = 0.0f, s.wet = 100.0f;
      },
      { { 0.4, true, nothing, false },
        { 20.0, false, nothing, true },
        { 0.3, false, [] (EffectSettings& s) { s.preDelay = 40.0f, s.tone = 80.0f, s.lfoShape = 0; }, true },
        { 0.4, true, nothing, false } },
      5 },
    // Frozen memories: the spread switched off and the slope lowered just as the sound ends keep
    // their delay and stages through the silence; switching them back on releases them.
    { "frozen_stereo96k", 2, 96000.0, 1024,
      [] (EffectSettings& s) { s.wavesSpread = 100.0f, s.slope = 2, s.spaceMode = 0, s.wavesDepth = 100.0f; },
      { { 0.3, true, nothing, false },
        { 0.03, false, [] (EffectSettings& s) { s.wavesSpread = 0.0f, s.slope = 0; }, {} },
        { 18.0, false, nothing, true },
        { 0.5, false, [] (EffectSettings& s) { s.wavesSpread = 100.0f, s.slope = 1; }, {} },
        { 18.0, false, nothing, true },
        { 0.3, true, nothing, false } } },
    // A waves loop that sustains itself keeps the chain running; once its feedback is lowered it
    // decays and the chain idles.
    { "sustained_stereo48k", 2, 48000.0, 256,
      [] (EffectSettings& s) { s.wavesFeedback = 100.0f, s.spaceMode = 0, s.wavesMode = 2; },
      { { 0.3, true, nothing, false },
        { 6.0, false, nothing, false },
        { 20.0, false, [] (EffectSettings& s) { s.wavesFeedback = 0.0f; }, true },
        { 0.3, true, nothing, false } } },
};

float peakOf (const juce::AudioBuffer<float>& b, int start, int n)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = std::max (peak, b.getMagnitude (ch, start, n));
    return peak;
}
} // namespace

class IdleState : public ::testing::TestWithParam<IdleCase>
{
};

TEST_P (IdleState, GoesOnAsIfItHadNeverStopped)
{
    const auto& c = GetParam();
    ChainHarness idling (c.channels, c.rate, c.block), running (c.channels, c.rate, c.block);
    running.chain.setIdleAllowed (false);
    for (auto* h : { &idling, &running })
    {
        c.settings (h->settings);
        if (c.randomSeed != 0)
            h->chain.setRandomSeed (c.randomSeed);
    }

    juce::int64 seed = 40;
    float worst = 0.0f;
    for (size_t s = 0; s < c.segments.size(); ++s)
    {
        const auto& segment = c.segments[s];
        SCOPED_TRACE ("segment " + std::to_string (s));
        for (auto* h : { &idling, &running })
            segment.then (h->settings);

        const int length = (int) (segment.seconds * c.rate);
        juce::AudioBuffer<float> input (c.channels, length);
        if (segment.sound)
            input = makeNoise (c.channels, length, soundLevel, ++seed);
        else
            input.clear();

        const auto a = idling.run (input);
        const auto b = running.run (input);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        EXPECT_FALSE (running.chain.isIdle());

        if (segment.idleAtEnd.has_value())
        {
            EXPECT_EQ (idling.chain.isIdle(), *segment.idleAtEnd);
            const int tail = std::min (length, 4 * c.block);
            if (*segment.idleAtEnd)
                EXPECT_EQ (peakOf (a, length - tail, tail), 0.0f) << "an idle chain outputs exact zeros";
            else if (! segment.sound)
                EXPECT_GT (peakOf (b, length - tail, tail), 1.0e-3f) << "a chain kept running by its own loop is audible";
        }
    }
    EXPECT_LE (worst, notAudible);
}

INSTANTIATE_TEST_SUITE_P (Chain, IdleState, ::testing::ValuesIn (idleCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A memory frozen while idle is what a released setting lets out: the two chains above agree on
// it only if it was kept. Here the released sound must also be there.
TEST (IdleState, ReleasedSpreadDelayIsHeard)
{
    ChainHarness h (2, 48000.0, 512);
    h.settings.wavesSpread = 100.0f;
    h.settings.wavesDepth = 100.0f;
    h.settings.spaceMode = 0;
    h.settings.wet = 0.0f;
    h.run (makeNoise (2, 24000, 1.0f, 3));
    h.settings.wavesSpread = 0.0f;
    juce::AudioBuffer<float> silence (2, 48000 * 18);
    silence.clear();
    h.run (silence);
    ASSERT_TRUE (h.chain.isIdle());

    h.settings.wavesSpread = 100.0f;
    juce::AudioBuffer<float> block (2, 2048);
    block.clear();
    const auto out = h.run (block);
    EXPECT_FALSE (h.chain.isIdle());
    EXPECT_GT (peakOf (out, 0, 2048), 1.0e-4f);
}

// The processor around an idle chain: its dry path, gains, mix and switch, with changes of them in
// the silence, against a processor whose chain never idles.
TEST (IdleState, ProcessorGoesOnAsIfItHadNeverStopped)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ProcessorHarness idling (channels, 48000.0, 480), running (channels, 48000.0, 480);
        running.processor.effectChain.setIdleAllowed (false);
        for (auto* h : { &idling, &running })
            h->set ("spaceMode", 0.0f);

        float worst = 0.0f;
        const auto play = [&] (double seconds, bool sound, juce::int64 seed)
        {
            const int length = (int) (seconds * 48000.0);
            juce::AudioBuffer<float> input (channels, length);
            if (sound)
                input = makeNoise (channels, length, soundLevel, seed);
            else
                input.clear();
            const auto a = idling.run (input);
            const auto b = running.run (input);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            return a;
        };

        play (0.5, true, 1);
        const auto quiet = play (18.0, false, 0);
        EXPECT_TRUE (idling.processor.effectChain.isIdle());
        EXPECT_EQ (peakOf (quiet, quiet.getNumSamples() - 4800, 4800), 0.0f);
        EXPECT_EQ (idling.processor.getOutputPeakLevel(), 0.0f);

        for (auto* h : { &idling, &running })
        {
            h->set ("mix", 60.0f);
            h->set ("output", 6.0f);
            h->set ("on", 0.0f);
        }
        play (0.01, false, 0);
        for (auto* h : { &idling, &running })
        {
            h->set ("on", 1.0f);
            h->set ("wet", 80.0f);
        }
        play (0.5, false, 0);
        EXPECT_TRUE (idling.processor.effectChain.isIdle());
        play (0.5, true, 2);
        play (1.0, false, 0);
        EXPECT_LE (worst, notAudible);
    }
}
