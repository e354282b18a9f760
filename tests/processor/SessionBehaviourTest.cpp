// The processor as a DAW session meets it: reported latency and a dry path aligned with the
// processed one, smoothed setting changes, the host's bypass, the reported tail, and learned
// controller values acting in the block that carries them.
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The response of the processor to a small impulse, `length` samples.
std::vector<float> impulseResponse (ProcessorHarness& h, int length, float level = 0.1f)
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (0, 0, level);
    input.setSample (1, 0, level);
    const auto output = h.run (input);
    return std::vector<float> (output.getReadPointer (0), output.getReadPointer (0) + length);
}

// Power spectrum of a response, |H|^2 per bin of a transform of `response.size()` (a power of two).
std::vector<double> powerSpectrum (const std::vector<float>& response)
{
    const int order = juce::roundToInt (std::log2 ((double) response.size()));
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> in (response.size()), out (response.size());
    for (size_t i = 0; i < response.size(); ++i)
        in[i] = response[i];
    fft.perform (in.data(), out.data(), false);
    std::vector<double> power (response.size() / 2);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (std::complex<double> (out[k]));
    return power;
}

// Mean power in each third-octave band from 31.5 Hz to 16 kHz, in dB.
std::map<double, double> thirdOctaveBands (const std::vector<double>& power, double rate)
{
    std::map<double, double> bands;
    const double binHz = rate / (2.0 * (double) power.size());
    for (int k = 0; k <= 27; ++k)
    {
        const double centre = 31.5 * std::pow (2.0, k / 3.0);
        double sum = 0.0;
        int count = 0;
        for (auto bin = (size_t) std::ceil (centre * std::pow (2.0, -1.0 / 6.0) / binHz);
             bin < power.size() && (double) bin * binHz < centre * std::pow (2.0, 1.0 / 6.0); ++bin, ++count)
            sum += power[bin];
        bands[centre] = 10.0 * std::log10 (sum / std::max (1, count) + 1e-30);
    }
    return bands;
}

// Waves silent, reverb return off, cutoff open and still: what is left is the filters' tilt and
// the colour stage, which delays the signal.
void plainChain (ProcessorHarness& h)
{
    h.set (ParameterIDs::wavesDepth, 0.0f);
    h.set (ParameterIDs::wet, 0.0f);
    h.set (ParameterIDs::depth, 0.0f);
    h.set (ParameterIDs::lfoDepth, 0.0f);
}

int peakIndex (const std::vector<float>& x)
{
    return (int) (std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x.begin());
}
} // namespace

class SessionLatency : public ::testing::TestWithParam<double>
{
};

// The dry path is delayed by the reported latency: with the effect off, bypassed, or at mix 0 an
// impulse comes out exactly that late, and at mix 50 % the processed and the dry signal add
// without comb notches: no third-octave band from 31.5 Hz to 16 kHz falls more than 3 dB below
// the lower of mix 0 % and mix 100 %.
TEST_P (SessionLatency, DryPathIsAlignedWithTheProcessedOne)
{
    const double rate = GetParam();
    const int length = 1 << 16;

    for (const char* way : { "mix 0", "off", "bypassed" })
    {
        SCOPED_TRACE (way);
        ProcessorHarness h (2, rate, 512);
        plainChain (h);
        h.set (ParameterIDs::mix, 0.0f);
        if (std::string (way) == "off")
            h.set (ParameterIDs::on, 0.0f);
        if (std::string (way) == "bypassed")
            h.processor.getBypassParameter()->setValueNotifyingHost (1.0f);
        h.processor.prepareToPlay (rate, 512);
        EXPECT_EQ (h.processor.getLatencySamples(), h.processor.effectChain.getLatencySamples());
        EXPECT_GE (h.processor.getLatencySamples(), ColourStage::latencySamples);
        const auto response = impulseResponse (h, 4096);
        EXPECT_EQ (peakIndex (response), h.processor.getLatencySamples());
        EXPECT_EQ (response[(size_t) h.processor.getLatencySamples()], 0.1f);
    }

    std::map<float, std::map<double, double>> bands;
    for (const float mix : { 0.0f, 50.0f, 100.0f })
    {
        ProcessorHarness h (2, rate, 512);
        plainChain (h);
        h.set (ParameterIDs::mix, mix);
        bands[mix] = thirdOctaveBands (powerSpectrum (impulseResponse (h, length)), rate);
    }
    for (const auto& [centre, half] : bands[50.0f])
    {
        if (centre > 0.45 * rate)
            continue;
        const double lower = std::min (bands[0.0f][centre], bands[100.0f][centre]);
        EXPECT_GT (half, lower - 3.0) << centre << " Hz";
    }

    // The processed signal itself peaks at the latency (the colour stage's recursive sections
    // and the open cascade move it by no more than a few samples).
    ProcessorHarness wet (2, rate, 512);
    plainChain (wet);
    EXPECT_NEAR (peakIndex (impulseResponse (wet, 4096)), wet.processor.getLatencySamples(), 3);
}

INSTANTIATE_TEST_SUITE_P (Rates, SessionLatency, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

namespace
{
struct Jump
{
    const char* name;
    const char* parameter;
    float from, to;
    std::map<std::string, float> settings; // besides the defaults
};

// Each setting from its minimum to its maximum in one block (the spread over its usable range),
// with what makes it audible.
const Jump jumps[] = {
    { "input", ParameterIDs::input, -24.0f, 24.0f, { { ParameterIDs::mix, 0.0f } } },
    { "output", ParameterIDs::output, -24.0f, 24.0f, {} },
    { "mix", ParameterIDs::mix, 0.0f, 100.0f, { { ParameterIDs::input, 12.0f } } },
    { "wet", ParameterIDs::wet, 0.0f, 100.0f, { { ParameterIDs::depth, 10.0f }, { ParameterIDs::tone, 100.0f } } },
    { "depth", ParameterIDs::depth, 0.0f, 100.0f, { { ParameterIDs::lfoDepth, 0.0f } } },
    { "tone", ParameterIDs::tone, -100.0f, 100.0f, { { ParameterIDs::depth, 10.0f }, { ParameterIDs::wet, 100.0f } } },
    { "preDelay", ParameterIDs::preDelay, 0.0f, 250.0f,
      { { ParameterIDs::depth, 10.0f }, { ParameterIDs::wet, 100.0f }, { ParameterIDs::tone, 100.0f } } },
    { "wavesSpread", ParameterIDs::wavesSpread, 0.0f, 100.0f, { { ParameterIDs::wavesDepth, 100.0f }, { ParameterIDs::depth, 100.0f } } },
};

// Largest sample-to-sample step of a 997 Hz sine of amplitude 0.5 (its phase differs at every
// block start) through the processor: in the
// 100 ms around a jump made between two blocks, and at rest before and after it.
struct Steps
{
    float atJump, atRest;
};

Steps measureJump (const Jump& jump, const std::function<void (ProcessorHarness&, float)>& apply)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    ProcessorHarness h (2, rate, block);
    for (const auto& [id, v] : jump.settings)
        h.set (id.c_str(), v);
    apply (h, jump.from);

    const int before = (int) (1.01 * rate), after = (int) (0.4 * rate);
    const auto sine = makeSine (2, before + after, 997.0, rate, 0.5f);
    juce::AudioBuffer<float> output (sine);
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        if (start == before)
            apply (h, jump.to);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, block);
        h.processBlock (view);
    }

    const int window = (int) (0.1 * rate);
    Steps steps { 0.0f, 0.0f };
    for (int ch = 0; ch < 2; ++ch)
    {
        steps.atJump = std::max (steps.atJump, largestStep (output, ch, before - 1, before + window));
        steps.atRest = std::max ({ steps.atRest, largestStep (output, ch, before - window, before),
                                   largestStep (output, ch, before + after - window, before + after) });
    }
    return steps;
}
} // namespace

class SessionSmoothing : public ::testing::TestWithParam<Jump>
{
};

// A jump of a setting is no click: the largest step around it stays within twice the larger
// of the steps the output takes at rest before and after.
TEST_P (SessionSmoothing, AJumpInOneBlockStaysWithinTheSignalsOwnSteps)
{
    const auto& jump = GetParam();
    const auto steps = measureJump (jump, [&jump] (ProcessorHarness& h, float v) { h.set (jump.parameter, v); });
    EXPECT_GT (steps.atRest, 1.0e-4f);
    EXPECT_LT (steps.atJump, 2.0f * steps.atRest) << "largest step " << steps.atJump << " against " << steps.atRest << " at rest";
}

INSTANTIATE_TEST_SUITE_P (Settings, SessionSmoothing, ::testing::ValuesIn (jumps),
                          [] (const ::testing::TestParamInfo<Jump>& info) { return std::string (info.param.name); });

// The host's bypass is the processor's own parameter, beside the twenty: toggling it crossfades
// like the on/off switch onto the dry signal delayed by the latency, without a click either way.
TEST (SessionBypass, HostBypassFadesOntoTheAlignedDrySignal)
{
    ProcessorHarness h;
    auto* bypass = h.processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (h.processor.getParameters().size(), (int) allParameterIds.size());
    EXPECT_FALSE (h.processor.getParameters().contains (bypass));

    for (const auto& [from, to] : { std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 0.0f } })
    {
        SCOPED_TRACE (from == 0.0f ? "bypassing" : "back on");
        const auto steps = measureJump (Jump { "bypass", "", from, to, { { ParameterIDs::mix, 100.0f } } },
                                        [] (ProcessorHarness& harness, float v) { harness.processor.getBypassParameter()->setValueNotifyingHost (v); });
        EXPECT_LT (steps.atJump, 1.5f * steps.atRest);
    }

    // Once the fade is over, the output is the input, delayed by the latency.
    bypass->setValueNotifyingHost (1.0f);
    const auto input = makeNoise (2, 4096, 0.5f, 5);
    const auto output = h.run (input);
    const auto dry = delayedBy (input, h.processor.getLatencySamples());
    const int fade = (int) (0.012 * 48000.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = fade; i < 4096; ++i)
            ASSERT_EQ (output.getSample (ch, i), dry.getSample (ch, i)) << i;
}

// A bypassed instance says so in its state and comes back bypassed; a state without the mark
// (every state saved before) comes back not bypassed; the live tree, which preset files are
// written from, never holds it.
TEST (SessionBypass, BypassTravelsInTheStateButNotInThePresetTree)
{
    CNBathyraAudioProcessor first;
    juce::MemoryBlock plain;
    first.getStateInformation (plain);
    first.getBypassParameter()->setValueNotifyingHost (1.0f);
    juce::MemoryBlock bypassed;
    first.getStateInformation (bypassed);
    EXPECT_FALSE (first.parameters.state.hasProperty ("bypass"));

    CNBathyraAudioProcessor second;
    second.setStateInformation (bypassed.getData(), (int) bypassed.getSize());
    EXPECT_EQ (second.getBypassParameter()->getValue(), 1.0f);
    EXPECT_FALSE (second.parameters.state.hasProperty ("bypass"));
    EXPECT_FALSE (second.parameters.copyState().hasProperty ("bypass"));

    second.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (second.getBypassParameter()->getValue(), 0.0f);

    // A block that cannot be read leaves the bypass as it was.
    second.getBypassParameter()->setValueNotifyingHost (1.0f);
    const char junk[] = "not a state";
    second.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_EQ (second.getBypassParameter()->getValue(), 1.0f);
}

// The tail is the reverb's 90 dB time in the current mode plus the pre-delay and the latency.
TEST (SessionTail, TailFollowsTheReverbModeAndThePreDelay)
{
    const struct
    {
        float spaceMode, preDelay;
    } cases[] = { { 0, 0 }, { 2, 0 }, { 5, 0 }, { 3, 120 }, { 5, 250 } };
    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.spaceMode) + ", " + juce::String (c.preDelay) + " ms, " + juce::String (rate));
            ProcessorHarness h (2, rate, 256);
            h.set (ParameterIDs::spaceMode, c.spaceMode);
            h.set (ParameterIDs::preDelay, c.preDelay);
            EXPECT_NEAR (h.processor.getTailLengthSeconds(),
                         spaceTailSeconds ((int) c.spaceMode, 90.0) + c.preDelay * 0.001 + h.processor.getLatencySamples() / rate, 1e-4);
        }
    ProcessorHarness h;
    h.set (ParameterIDs::spaceMode, 0.0f);
    const double shortest = h.processor.getTailLengthSeconds();
    h.set (ParameterIDs::spaceMode, 5.0f);
    EXPECT_GT (h.processor.getTailLengthSeconds(), 6.0 * shortest);
    EXPECT_GT (shortest, 4.0);
}

// A learned controller value acts on the sound in the block that carries it, before the timer has
// told the parameter; the timer's telling later changes nothing; a change from elsewhere after it
// wins, also over a value the timer has not told yet.
TEST (SessionMidi, LearnedValuesActInTheirBlockAndLaterChangesWin)
{
    ProcessorHarness h (2, 48000.0, 256);
    learnMapping (h.processor.midiLearnManager, 1, 74, ParameterIDs::depth);
    auto* depth = h.processor.parameters.getParameter (ParameterIDs::depth);
    const float depthBefore = depth->getValue();

    auto buffer = makeNoise (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2000; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, i % 128), i * 256 / 2000);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 127), 255);
    h.processor.processBlock (buffer, midi);
    EXPECT_NEAR (h.processor.effectChain.getSettings().baseCutoff, 20.0f, 1e-3f) << "depth 100 % in the same block";
    EXPECT_EQ (depth->getValue(), depthBefore) << "the parameter is told on the message thread";

    h.processor.midiLearnManager.timerCallback();
    EXPECT_EQ (depth->getValue(), 1.0f);
    EXPECT_NEAR (h.processor.effectChain.getSettings().baseCutoff, 20.0f, 1e-3f);

    // A controller value, then host automation before the timer runs: the automation wins, in the
    // sound and in the parameter.
    juce::MidiBuffer down;
    down.addEvent (juce::MidiMessage::controllerEvent (1, 74, 64), 0);
    h.processor.processBlock (buffer, down);
    EXPECT_NEAR (h.processor.effectChain.getSettings().baseCutoff, 14000.0f * std::pow (0.0014285714f, depth->convertFrom0to1 (64.0f / 127.0f) * 0.01f), 0.01f);
    h.set (ParameterIDs::depth, 0.0f);
    h.processor.midiLearnManager.timerCallback();
    EXPECT_EQ (depth->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (h.processor.chainSettings().baseCutoff, 14000.0f) << "what the next block takes";
    juce::MidiBuffer none;
    h.processor.processBlock (buffer, none);
    EXPECT_FLOAT_EQ (h.processor.effectChain.getSettings().baseCutoff, 14000.0f);
}

// The same controller recording gives the same output however the timer's ticks fall between
// the blocks (an offline export runs faster than real time, so they fall anywhere).
TEST (SessionMidi, OutputDoesNotDependOnWhenTheTimerRuns)
{
    const auto input = makeNoise (2, 48000, 0.4f, 21);
    auto render = [&input] (int tickEvery)
    {
        ProcessorHarness h (2, 48000.0, 256);
        learnMapping (h.processor.midiLearnManager, 3, 20, ParameterIDs::mix);
        learnMapping (h.processor.midiLearnManager, 3, 21, ParameterIDs::tone);
        juce::AudioBuffer<float> output (input);
        for (int start = 0, b = 0; start < output.getNumSamples(); start += 256, ++b)
        {
            const int n = std::min (256, output.getNumSamples() - start);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (3, 20 + b % 2, (b * 13) % 128), (b * 37) % n);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
            h.processor.processBlock (view, midi);
            if (tickEvery > 0 && b % tickEvery == tickEvery - 1)
                h.processor.midiLearnManager.timerCallback();
        }
        return output;
    };
    const auto never = render (0);
    EXPECT_GT (maxAbsDifference (never, input), 0.01f);
    for (const int tickEvery : { 1, 3, 17 })
        EXPECT_EQ (maxAbsDifference (render (tickEvery), never), 0.0f) << "timer after every " << tickEvery << " blocks";
}
