// Soak run of the built VST3 module through the framework's VST3 hosting, with a host that does
// everything at once: random audio in random block sizes, sample-rate changes, automation from two
// threads, MIDI-learned controllers, state saves and restores from another thread, bypass, and the
// editor opened and closed on the message thread when there is a display.
//
//   bathyra_soak [--seconds N] [--seed S]
//
// Exits non-zero when the output is ever non-finite or out of bounds, when processing allocates
// (the editor open or not), when MIDI-learned controllers stop working, or when the final state
// does not restore.

#include "dsp/EffectChain.h"
#include "state/Parameters.h"
#include "ConsoleXlib.h"
#include "HostedVst3.h"
#include "support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int maxBlock = 4096;
constexpr float outputBound = 4.0f;
const double sampleRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

// Controllers bound by the state the soak starts from: { controller, channel, parameter }.
struct Binding
{
    int controller;
    int channel;
    const char* parameterID;
};
const Binding bindings[] = { { 20, 1, ParameterIDs::depth },
                             { 74, 16, ParameterIDs::resonance },
                             { 1, 3, ParameterIDs::wet },
                             { 91, 1, ParameterIDs::lfoRate } };

std::unique_ptr<juce::AudioPluginInstance> loadHosted (double sampleRate, int blockSize)
{
    return hostedvst3::createInstance (sampleRate, blockSize);
}

// The hosted instance's state is the framework host's XML wrapper around the component's
// stream, which begins with the plug-in's own state block.
std::unique_ptr<juce::XmlElement> pluginDocument (const juce::MemoryBlock& hostState)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr)
        return nullptr;
    auto* component = head->getChildByName ("IComponent");
    if (component == nullptr)
        return nullptr;
    juce::MemoryBlock stream;
    if (! stream.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());
}

juce::MemoryBlock withPluginDocument (const juce::MemoryBlock& hostState, const juce::XmlElement& document)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock stream;
    juce::AudioProcessor::copyXmlToBinary (document, stream);
    if (auto* component = head->getChildByName ("IComponent"))
    {
        component->deleteAllTextElements();
        component->addTextElement (stream.toBase64Encoding());
    }
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

struct Failures
{
    void add (const juce::String& what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (messages.size() < 20)
            messages.add (what);
        ++count;
    }

    std::mutex mutex;
    juce::StringArray messages;
    std::atomic<int> count { 0 };
};

class Soak
{
public:
    Soak (double secondsToRun, juce::int64 seedToUse) : seconds (secondsToRun), seed (seedToUse) {}

    int run()
    {
        plugin = loadHosted (48000.0, maxBlock);
        if (plugin == nullptr)
        {
            std::printf ("FAILED: the module %s did not load\n", BATHYRA_VST3_MODULE_FILE);
            return 1;
        }
        findParameters (*plugin, ownParameters);
        bypass = plugin->getBypassParameter();
        if (ownParameters.size() != (int) std::size (allParameterIds) || bypass == nullptr)
        {
            std::printf ("FAILED: expected %d parameters and a bypass parameter, found %d%s\n",
                         (int) std::size (allParameterIds), ownParameters.size(), bypass == nullptr ? " and no bypass" : "");
            return 1;
        }

        plugin->setPlayConfigDetails (2, 2, 48000.0, maxBlock);
        plugin->prepareToPlay (48000.0, maxBlock);
        checkTheCounterSeesTheModule();
        installBindings();
        measureTheFrameworksOwnAllocations();
        if (failures.count > 0)
            return report();

        const bool withEditor = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + std::chrono::milliseconds ((juce::int64) (seconds * 1000.0));

        std::thread audio ([this] { audioThread(); });
        std::thread automation ([this] { automationThread(); });
        std::thread state ([this] { stateThread(); });

        juce::Random random (seed + 3);
        while (std::chrono::steady_clock::now() < deadline && failures.count == 0)
        {
            if (withEditor)
                openAndCloseEditor (random);
            else
                pump (50);
        }

        stopping = true;
        // Every worker may be waiting for the message manager lock (the framework's hosting takes
        // it in the state calls and in prepareToPlay, which the audio thread calls on a rate
        // change): keep the loop running until all three have finished.
        while (workersFinished < 3)
            pump (5);
        audio.join();
        automation.join();
        state.join();
        letTheHostDeliverWhatItHolds();

        // The storm may have left the instance prepared for blocks shorter than the checks below
        // use; the wrapper copies every block into scratch space of the prepared length, so a
        // longer block would write past it.
        plugin->releaseResources();
        plugin->setPlayConfigDetails (2, 2, 48000.0, maxBlock);
        plugin->prepareToPlay (48000.0, maxBlock);

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        // After the storm, on this thread: the learned controllers still drive their parameters.
        bypass->setValueNotifyingHost (0.0f);
        checkBindings (*plugin, "the soaked instance");
        checkFinalStateRestores();

        std::printf ("soak: %.1f s%s, seed %lld\n", elapsed, withEditor ? " with editor" : " without display (no editor)", (long long) seed);
        std::printf ("  blocks processed       %lld (%lld samples; %lld of one sample, %lld of %d)\n",
                     (long long) blocks.load(), (long long) samples.load(), (long long) singleSampleBlocks.load(),
                     (long long) fullBlocks.load(), maxBlock);
        std::printf ("  re-prepares            %lld (sample-rate changes %lld)\n",
                     (long long) reprepares.load(), (long long) rateChanges.load());
        std::printf ("  automation events      %lld audio thread, %lld second thread\n",
                     (long long) audioAutomation.load(), (long long) threadAutomation.load());
        std::printf ("  MIDI controller events %lld\n", (long long) midiEvents.load());
        std::printf ("  bypass changes         %lld (%lld bypassed blocks passed through, delayed by the latency)\n",
                     (long long) bypassChanges.load(), (long long) bypassedIdentical.load());
        std::printf ("  state saves / restores %lld / %lld (round trips %lld)\n", (long long) stateSaves.load(),
                     (long long) stateRestores.load(), (long long) std::min (stateSaves.load(), stateRestores.load()));
        std::printf ("  editor open/close      %lld\n", (long long) editorCycles.load());
        std::printf ("  largest |output|       %.4f (bound %.1f)\n", (double) largestOutput.load(), (double) outputBound);
        std::printf ("  host parameters        %d (the twenty, bypass and the controllers the wrapper adds)\n", framework.hostParameters);
        std::printf ("  allocations per block  %d by the framework's hosting and wrapper alone (measured bypassed);\n"
                     "                         %lld beyond that in any block after the first on the audio thread\n"
                     "                         (%lld of the blocks ran with the editor open);\n"
                     "                         %d in that first block (the module's thread-local storage);\n"
                     "                         the counter saw %d in the module making a component\n",
                     framework.allocationsPerBlock, (long long) allocationsInBlocks.load(), (long long) editorBlocks.load(), firstBlockAllocations.load(),
                     moduleProbeAllocations);
        return report();
    }

private:
    static void findParameters (juce::AudioPluginInstance& instance, juce::Array<juce::AudioProcessorParameter*>& into)
    {
        for (auto* p : instance.getParameters())
            for (const auto& name : allParameterNames())
                if (p->getName (100) == name)
                    into.add (p);
    }

    static std::vector<juce::String> allParameterNames()
    {
        namespace nm = ParameterNames;
        return { nm::on, nm::input, nm::mix, nm::output, nm::wavesMode, nm::wavesRate, nm::wavesDepth,
                 nm::wavesFeedback, nm::wavesSpread, nm::depth, nm::resonance, nm::slope, nm::lfoShape,
                 nm::lfoRate, nm::lfoDepth, nm::spaceMode, nm::preDelay, nm::damp, nm::tone, nm::wet };
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // Input and output gain stay at or below +3 dB each (the dry path is multiplied by both), so
    // that the output bound means something; everything else takes its whole range.
    float randomValueFor (juce::AudioProcessorParameter& p, juce::Random& random) const
    {
        const auto name = p.getName (100);
        if (name == ParameterNames::input || name == ParameterNames::output)
            return random.nextFloat() * (27.0f / 48.0f);
        return random.nextFloat();
    }

    void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    // The framework host hands the edit controller a parameter value set off the message thread
    // later, on a 60 Hz timer, but one set on the message thread at once; with the transport
    // stopped, the wrapper applies what the edit controller receives to the processor. So a value
    // the storm's threads set in its last milliseconds (a bypass toggle, say) is still on its way
    // when they finish and would overtake the checks' own settings: the instance bypassed again
    // while the host shows it active, and no MIDI reaching it (the host sent the stale value
    // last, and the plug-in follows it). As a session does once playback stops, the message loop
    // runs until the host has delivered everything it holds.
    void letTheHostDeliverWhatItHolds()
    {
        struct Marker final : juce::Timer
        {
            void timerCallback() override
            {
                fired = true;
                stopTimer();
            }
            bool fired = false;
        } marker;

        // Timers run in the order they fall due: once this one (started after the workers
        // finished, with a longer period than the host's) has run, so has the host's.
        marker.startTimer (100);
        for (int i = 0; i < 500 && ! marker.fired; ++i)
            pump (10);
        if (! marker.fired)
            failures.add ("the message loop ran no timer in 5 s after the storm");
    }

    // The allocation check is only worth something if the counter sees what the module
    // allocates: the module's factory making a component allocates inside the module alone.
    void checkTheCounterSeesTheModule()
    {
#if BATHYRA_COUNT_ALLOCATIONS
        void* handle = dlopen (BATHYRA_VST3_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
        auto getFactory = handle != nullptr ? reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory")) : nullptr;
        auto* factory = getFactory != nullptr ? getFactory() : nullptr;
        if (factory == nullptr)
        {
            failures.add ("the loaded module's factory cannot be reached");
            return;
        }
        int seen = 0;
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) != Steinberg::kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;
            void* component = nullptr;
            {
                CountAllocations counting;
                factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &component);
                seen = counting.count();
            }
            if (component != nullptr)
                static_cast<Steinberg::FUnknown*> (component)->release();
        }
        factory->release();
        dlclose (handle);
        moduleProbeAllocations = seen;
        if (seen == 0)
            failures.add ("the allocation counter saw nothing while the module made a component; the check would be blind");
#else
        std::printf ("allocation counting is off in this build (the sanitizer owns malloc)\n");
#endif
    }

    // Bypassed, the plug-in runs as usual (it fades its own bypass) and everything else on the way
    // (host, wrapper, buffer mapping) stays the same: what a bypassed block without automation or
    // MIDI allocates is what the framework allocates per block, plus the plug-in's own share, which
    // the unit tests' allocation count and the realtime-sanitizer run keep at none.
    void measureTheFrameworksOwnAllocations()
    {
#if BATHYRA_COUNT_ALLOCATIONS
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        bypass->setValueNotifyingHost (1.0f);
        // The framework host's event list grows to the most events a block has brought, and its
        // list of changed parameters to the most parameters changed in one block (controllers
        // travel as parameters); a block with more of both than the soak sends lets them grow
        // once, here.
        for (int i = 0; i < 32; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 40 + i, (juce::uint8) 90), i);
        int numHostParameters = 0;
        for (auto* p : plugin->getParameters())
        {
            p->setValue (p->getValue());
            ++numHostParameters;
        }
        for (int i = 0; i < 3; ++i)
            plugin->processBlock (buffer, midi);
        midi.clear();
        framework.hostParameters = numHostParameters;

        juce::Array<int> counts;
        for (int i = 0; i < 8; ++i)
        {
            buffer.clear();
            CountAllocations counting;
            plugin->processBlock (buffer, midi);
            counts.add (counting.count());
        }
        bypass->setValueNotifyingHost (0.0f);
        plugin->processBlock (buffer, midi);

        framework.allocationsPerBlock = counts[0];
        for (auto c : counts)
            if (c != counts[0])
                failures.add ("the framework's own path allocates a varying amount per block");
#endif
    }

    void installBindings()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto document = pluginDocument (state);
        if (document == nullptr)
        {
            failures.add ("the hosted state holds no plug-in document");
            return;
        }
        document->deleteAllChildElementsWithTagName ("MIDI_MAPPINGS");
        auto* mappings = document->createNewChildElement ("MIDI_MAPPINGS");
        for (const auto& b : bindings)
        {
            auto* map = mappings->createNewChildElement ("MAP");
            map->setAttribute ("cc", b.controller);
            map->setAttribute ("ch", b.channel);
            map->setAttribute ("param", b.parameterID);
        }
        const auto patched = withPluginDocument (state, *document);
        plugin->setStateInformation (patched.getData(), (int) patched.getSize());
        checkBindings (*plugin, "the instance the soak starts from");
    }

    // Sends each bound controller a value and waits (with the message loop running) for the
    // parameter to take it.
    void checkBindings (juce::AudioPluginInstance& instance, const char* which)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::Random random (seed + 11);
        for (const auto& b : bindings)
        {
            auto* parameter = instance.getParameters()[indexOfId (instance, b.parameterID)];
            if (parameter == nullptr)
            {
                failures.add (juce::String ("no hosted parameter for ") + b.parameterID);
                continue;
            }
            const int value = 10 + random.nextInt (100);
            const float expected = (float) value / 127.0f;
            bool reached = false;
            for (int attempt = 0; attempt < 200 && ! reached; ++attempt)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::controllerEvent (b.channel, b.controller, value), 5);
                buffer.clear();
                instance.processBlock (buffer, midi);
                pump (10);
                reached = std::abs (parameter->getValue() - expected) < 1.0e-4f;
            }
            if (! reached)
            {
                juce::MemoryBlock state;
                instance.getStateInformation (state);
                auto document = pluginDocument (state);
                auto* mappings = document != nullptr ? document->getChildByName ("MIDI_MAPPINGS") : nullptr;
                failures.add (juce::String (which) + ": the saved state holds "
                              + (mappings != nullptr ? mappings->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String ("no mappings")));
            }
            if (! reached)
                failures.add (juce::String (which) + ": controller " + juce::String (b.controller) + " on channel "
                              + juce::String (b.channel) + " did not set " + b.parameterID + " to " + juce::String (expected)
                              + " (it is " + juce::String (parameter->getValue()) + ")");
        }
    }

    static int indexOfId (juce::AudioPluginInstance& instance, const char* parameterID)
    {
        // The framework host names parameters by their display names; the IDs follow the layout.
        for (size_t i = 0; i < std::size (allParameterIds); ++i)
            if (juce::String (allParameterIds[i]) == parameterID)
                if (auto* p = parameterNamed (instance, allParameterNames()[i]))
                    return p->getParameterIndex();
        return -1;
    }

    void fillRandomAudio (juce::AudioBuffer<float>& buffer, int n, juce::Random& random)
    {
        const int kind = random.nextInt (6);
        const float level = random.nextFloat();
        const float dc = random.nextFloat() * 2.0f - 1.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                switch (kind)
                {
                    case 0: x[i] = (random.nextFloat() * 2.0f - 1.0f) * level; break;      // noise
                    case 1: x[i] = 0.0f; break;                                             // silence
                    case 2: x[i] = random.nextBool() ? 1.0f : -1.0f; break;                 // full scale
                    case 3: x[i] = dc; break;                                               // DC
                    case 4: x[i] = (random.nextFloat() * 2.0f - 1.0f) * 1.0e-38f; break;     // denormal range
                    default: x[i] = (float) std::sin (0.05 * i) * (random.nextFloat() < 0.999f ? 0.9f : 1.0f); break;
                }
            }
        }
    }

    // 1 to `limit`, spread evenly over the octaves, with both ends often.
    static int randomBlockSize (juce::Random& random, int limit)
    {
        switch (random.nextInt (10))
        {
            case 0: return 1;
            case 1: return limit;
            default: return juce::jlimit (1, limit, (int) std::exp (random.nextDouble() * std::log ((double) limit + 1.0)));
        }
    }

    // Counts a worker thread as finished however it leaves.
    struct FinishedOnExit
    {
        std::atomic<int>& count;
        ~FinishedOnExit() { ++count; }
    };

    void audioThread()
    {
        const FinishedOnExit finished { workersFinished };
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (2, maxBlock), input (2, maxBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        bool bypassedNow = false;
        juce::int64 bypassKnownSinceRestore = -1;
        double rate = 48000.0;
        int prepared = maxBlock;
        // Bypassed, once its 12 ms fade is over, the plug-in passes its input delayed by its
        // latency: the last `latency` input samples since the last prepare are kept to check that.
        int latency = EffectChain::measureLatencySamples (rate);
        juce::AudioBuffer<float> dryHistory (2, maxBlock + 1024), expected (2, maxBlock);
        dryHistory.clear();
        juce::int64 sinceBypassChange = std::numeric_limits<juce::int64>::max() / 2;

        while (! stopping && failures.count == 0)
        {
            if (random.nextInt (150) == 0)
            {
                const double newRate = sampleRates[random.nextInt ((int) std::size (sampleRates))];
                rateChanges += newRate != rate ? 1 : 0;
                rate = newRate;
                // Mostly the full length, sometimes shorter. Never a block longer than prepared:
                // the framework's VST3 wrapper copies each block into scratch space of the
                // prepared length (VST3's maxSamplesPerBlock), so that is out of the format's
                // contract. The processor's own re-prepare is tested on the processor itself.
                prepared = random.nextInt (4) == 0 ? 1 + random.nextInt (1024) : maxBlock;
                plugin->releaseResources();
                plugin->setPlayConfigDetails (2, 2, rate, prepared);
                plugin->prepareToPlay (rate, prepared);
                ++reprepares;
                // A prepare starts the delay afresh and the fade at its end. The plug-in's latency
                // for the rate (the host's copy hears of a change later, from the message thread).
                latency = EffectChain::measureLatencySamples (rate);
                dryHistory.clear();
                sinceBypassChange = std::numeric_limits<juce::int64>::max() / 2;
            }

            const int n = randomBlockSize (random, prepared);
            fillRandomAudio (input, n, random);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, 0, n);

            // Host automation of every parameter, delivered with this block.
            for (auto* p : ownParameters)
            {
                p->setValueNotifyingHost (randomValueFor (*p, random));
                ++audioAutomation;
            }

            if (random.nextInt (40) == 0)
            {
                bypassedNow = bypass->getValue() < 0.5f;
                // A restore under way may still set its own bypass value (and the plug-in then
                // fades to it); only a switch made with none under way is known.
                const auto started = stateRestoresStarted.load();
                bypass->setValueNotifyingHost (bypassedNow ? 1.0f : 0.0f);
                bypassKnownSinceRestore = started == stateRestoresFinished.load() ? started : -1;
                sinceBypassChange = 0;
                ++bypassChanges;
            }

            midi.clear();
            for (int e = random.nextInt (4); --e >= 0;)
            {
                const auto& b = bindings[(size_t) random.nextInt ((int) std::size (bindings))];
                const bool bound = random.nextInt (4) != 0;
                midi.addEvent (juce::MidiMessage::controllerEvent (bound ? b.channel : 1 + random.nextInt (16),
                                                                   bound ? b.controller : random.nextInt (128),
                                                                   random.nextInt (128)),
                               random.nextInt (n));
                ++midiEvents;
            }
            if (random.nextInt (20) == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            // A restored state brings its own bypass value, which reaches the wrapper before the
            // host's copy of the parameter hears of it: only what this thread set is known.
            // The host's copy may also change later, when the controller reports the restored
            // value, so it must still hold what this thread set, before and after the block.
            const bool editorBefore = editorOpen.load();
            const bool bypassKnown = bypassKnownSinceRestore == stateRestoresStarted.load()
                                     && stateRestoresStarted.load() == stateRestoresFinished.load()
                                     && (bypass->getValue() >= 0.5f) == bypassedNow;
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            int allocations = 0;
            {
                CountAllocations counting;
                plugin->processBlock (view, midi);
                allocations = counting.count();
            }
            const bool bypassStillKnown = bypassKnownSinceRestore == stateRestoresStarted.load()
                                          && (bypass->getValue() >= 0.5f) == bypassedNow;

            if (blocks == 0)
            {
                // The first block on a thread touches the wrapper's thread_local, and the dynamic
                // loader allocates a dlopened module's thread-local storage on first use.
                firstBlockAllocations = allocations;
            }
            else if (allocations != framework.allocationsPerBlock)
            {
                // The editor reads the parameters on its own timer, so an open editor adds nothing here.
                const bool withEditor = editorBefore || editorOpen.load();
                allocationsInBlocks += allocations - framework.allocationsPerBlock;
                failures.add ("block " + juce::String (blocks.load()) + " of " + juce::String (n) + " samples at "
                              + juce::String (rate) + " Hz" + (withEditor ? " with the editor open" : "") + " allocated "
                              + juce::String (allocations) + " times (the framework's path alone: "
                              + juce::String (framework.allocationsPerBlock) + ")");
            }
            if (blocks > 0 && (editorBefore || editorOpen.load()))
                ++editorBlocks;

            checkOutput (view, n, rate);

            // The input delayed by the latency: the kept samples, then this block's.
            const int delay = juce::jlimit (0, dryHistory.getNumSamples() - maxBlock, latency);
            for (int ch = 0; ch < 2; ++ch)
            {
                dryHistory.copyFrom (ch, delay, input, ch, 0, n);
                expected.copyFrom (ch, 0, dryHistory, ch, 0, n);
                for (int i = 0; i < delay; ++i)
                    dryHistory.setSample (ch, i, dryHistory.getSample (ch, n + i));
            }

            // A bypassed block, once the fade is over, passes its input through, delayed by the
            // latency.
            const bool fadeOver = (double) sinceBypassChange >= 0.012 * rate + 1.0;
            if (bypassedNow && bypassKnown && bypassStillKnown && fadeOver)
            {
                float difference = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        difference = std::max (difference, std::abs (view.getSample (ch, i) - expected.getSample (ch, i)));
                if (difference == 0.0f)
                    ++bypassedIdentical;
                else
                    failures.add ("a bypassed block of " + juce::String (n) + " samples changed the audio by "
                                  + juce::String (difference) + " (latency " + juce::String (latency) + ")");
            }
            sinceBypassChange += n;

            ++blocks;
            samples += n;
            singleSampleBlocks += n == 1 ? 1 : 0;
            fullBlocks += n == maxBlock ? 1 : 0;
        }
    }

    void checkOutput (const juce::AudioBuffer<float>& view, int n, double rate)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < view.getNumChannels(); ++ch)
        {
            const auto* x = view.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (x[i]))
                {
                    failures.add ("non-finite output in block " + juce::String (blocks.load()) + " at " + juce::String (rate) + " Hz");
                    return;
                }
                peak = std::max (peak, std::abs (x[i]));
            }
        }
        if (peak > largestOutput)
            largestOutput = peak;
        if (peak > outputBound)
            failures.add ("output of " + juce::String (peak) + " in block " + juce::String (blocks.load()));
    }

    void automationThread()
    {
        const FinishedOnExit finished { workersFinished };
        juce::Random random (seed + 1);
        while (! stopping)
        {
            auto* p = ownParameters[random.nextInt (ownParameters.size())];
            p->setValueNotifyingHost (randomValueFor (*p, random));
            ++threadAutomation;
            std::this_thread::sleep_for (std::chrono::microseconds (100 + random.nextInt (400)));
        }
    }

    // The framework host passes the state calls to the message thread's lock; the module sees
    // them from this thread.
    void stateThread()
    {
        const FinishedOnExit finished { workersFinished };
        juce::Random random (seed + 2);
        std::vector<juce::MemoryBlock> saved;
        while (! stopping)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5 + random.nextInt (40)));
            if (stopping)
                break;
            if (saved.empty() || random.nextBool())
            {
                juce::MemoryBlock state;
                plugin->getStateInformation (state);
                ++stateSaves;
                if (state.getSize() == 0)
                    failures.add ("a state save gave nothing");
                if (saved.size() < 16)
                    saved.push_back (std::move (state));
                else
                    saved[(size_t) random.nextInt (16)] = std::move (state);
            }
            else
            {
                const auto& state = saved[(size_t) random.nextInt ((int) saved.size())];
                ++stateRestoresStarted;
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                ++stateRestoresFinished;
                ++stateRestores;
            }
        }
    }

    void openAndCloseEditor (juce::Random& random)
    {
        editorOpen = true;
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        if (editor == nullptr)
        {
            failures.add ("the hosted instance gave no editor");
            editorOpen = false;
            return;
        }
        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pump (100 + random.nextInt (400));
        editor->setVisible (false);
        editor->removeFromDesktop();
        editor.reset();
        ++editorCycles;
        pump (20);
        editorOpen = false;
        pump (random.nextInt (100));
    }

    void checkFinalStateRestores()
    {
        // Saved bypassed, so that the restore of the wrapper's own part of the state shows too.
        bypass->setValueNotifyingHost (1.0f);
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer none;
        plugin->processBlock (block, none);

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto second = loadHosted (96000.0, 512);
        if (second == nullptr)
        {
            failures.add ("a second instance did not load");
            return;
        }
        second->setStateInformation (state.getData(), (int) state.getSize());

        // The framework host's own parameter values are what it last sent (unquantised); what
        // the plug-in holds is in the document it saves.
        juce::MemoryBlock again;
        second->getStateInformation (again);
        auto before = pluginDocument (state), after = pluginDocument (again);
        if (before == nullptr || after == nullptr || ! before->isEquivalentTo (after.get(), false))
            failures.add ("the new instance saves a different document than it was given");

        // Restored bypassed, it passes audio through, delayed by its latency; switched on, the
        // learned controllers work.
        second->setPlayConfigDetails (2, 2, 96000.0, 512);
        second->prepareToPlay (96000.0, 512);
        const int latency = EffectChain::measureLatencySamples (96000.0);
        juce::AudioBuffer<float> noise (2, 512);
        juce::Random random (seed + 5);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                noise.setSample (ch, i, random.nextFloat() - 0.5f);
        auto through = noise;
        juce::MidiBuffer midi;
        second->processBlock (through, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                if (through.getSample (ch, i) != (i < latency ? 0.0f : noise.getSample (ch, i - latency)))
                {
                    failures.add ("the instance restored from a bypassed state does not pass audio through");
                    ch = 2;
                    break;
                }
        second->getBypassParameter()->setValueNotifyingHost (0.0f);

        checkBindings (*second, "the restored instance");
        second->releaseResources();
    }

    int report()
    {
        if (failures.count == 0)
        {
            std::printf ("soak passed\n");
            return 0;
        }
        std::printf ("FAILED (%d problems):\n", failures.count.load());
        for (auto& m : failures.messages)
            std::printf ("  %s\n", m.toRawUTF8());
        return 1;
    }

    const double seconds;
    const juce::int64 seed;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::Array<juce::AudioProcessorParameter*> ownParameters;
    juce::AudioProcessorParameter* bypass = nullptr;
    Failures failures;

    std::atomic<bool> stopping { false };
    std::atomic<int> workersFinished { 0 };
    std::atomic<juce::int64> blocks { 0 }, samples { 0 }, singleSampleBlocks { 0 }, fullBlocks { 0 };
    std::atomic<juce::int64> reprepares { 0 }, rateChanges { 0 };
    std::atomic<juce::int64> audioAutomation { 0 }, threadAutomation { 0 }, midiEvents { 0 };
    std::atomic<juce::int64> bypassChanges { 0 }, bypassedIdentical { 0 };
    std::atomic<juce::int64> stateSaves { 0 }, stateRestores { 0 }, stateRestoresStarted { 0 }, stateRestoresFinished { 0 };
    std::atomic<juce::int64> editorCycles { 0 }, allocationsInBlocks { 0 }, editorBlocks { 0 };
    std::atomic<bool> editorOpen { false };
    int moduleProbeAllocations = 0;
    struct
    {
        int allocationsPerBlock = 0;
        int hostParameters = 0;
    } framework;
    std::atomic<int> firstBlockAllocations { 0 };
    std::atomic<float> largestOutput { 0.0f };
};

} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    juce::int64 seed = juce::Time::currentTimeMillis();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--seed" && i + 1 < argc)
            seed = juce::String (argv[++i]).getLargeIntValue();
        else
        {
            std::fprintf (stderr, "usage: %s [--seconds N] [--seed S]\n", argv[0]);
            return 2;
        }
    }
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "--seconds needs a positive number\n");
        return 2;
    }

    if (std::getenv ("DISPLAY") != nullptr)
        prepareXlib();

    const juce::ScopedJuceInitialiser_GUI gui;
    const int result = Soak (seconds, seed).run();
    return result;
}
