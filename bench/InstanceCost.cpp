// What a plug-in instance costs a host: the time to create one through the framework's VST3
// hosting, and the resident memory of 1 and N instances created and prepared through the built
// VST3 module (its wrapper and the wrapper's MIDI-controller parameters included), without and
// with their editors open. The same figures for the processor alone, built in this process, show
// what the module's wrapper adds.
//   bathyra_instance_bench [--instances N] [--rounds R]
// Run it on a display (xvfb-run) to have the editors shown and painted as a host shows them;
// without one they are created but never painted. The figures are printed, not checked.

#include "../tools/snapshot/ResidentMemory.h"
#include "ConsoleXlib.h"
#include "HostedVst3.h"
#include "dsp/EffectChain.h"
#include "dsp/SpaceReverb.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Bytes the allocator has handed out and not had back: unlike the resident size, this also counts
// what a freed and reused heap hides.
double heapMegabytes()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Memory
{
    double resident = residentMegabytes();
    double heap = heapMegabytes();

    Memory operator- (const Memory& other) const { return { resident - other.resident, heap - other.heap }; }
};

void settle (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

struct Hosted
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    void prepare()
    {
        instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    void openEditor (bool show)
    {
        editor.reset (instance->createEditorIfNeeded());
        if (editor != nullptr && show)
        {
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
        }
    }

    void closeEditor()
    {
        if (editor != nullptr)
            instance->editorBeingDeleted (editor.get());
        editor.reset();
    }
};

void printLine (const char* what, double milliseconds)
{
    std::printf ("  %-56s %9.1f ms\n", what, milliseconds);
}

void printLine (const char* what, Memory m)
{
    std::printf ("  %-56s %9.2f MB resident %9.2f MB heap\n", what, m.resident, m.heap);
}

Memory medianOf (const std::vector<Memory>& values)
{
    std::vector<double> resident, heap;
    for (auto& m : values)
    {
        resident.push_back (m.resident);
        heap.push_back (m.heap);
    }
    return { median (resident), median (heap) };
}
} // namespace

int main (int argc, char* argv[])
{
    int count = 32, rounds = 10;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--instances" && i + 1 < argc)
            count = juce::jmax (2, juce::String (argv[++i]).getIntValue());
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else
        {
            std::fprintf (stderr, "usage: bathyra_instance_bench [--instances N] [--rounds R]\n");
            return 1;
        }
    }

    const bool show = haveDisplay();
    if (show)
        prepareXlib();

    const juce::ScopedJuceInitialiser_GUI framework;
    settle();
    const Memory processStart;

    // A host's scan: the module is loaded and asked for its classes.
    auto start = std::chrono::steady_clock::now();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, hostedvst3::bundleFolder().getFullPathName());
    const double scanMs = millisecondsSince (start);
    if (found.size() != 1)
    {
        std::fprintf (stderr, "the VST3 bundle was not found or lists %d plug-ins\n", found.size());
        return 1;
    }
    const auto description = *found[0];
    settle();
    const Memory afterScan;

    const auto create = [&]
    {
        juce::String error;
        Hosted hosted;
        hosted.instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        return hosted;
    };

    // Memory through the module: the first instance, then each added one.
    std::vector<Hosted> instances;
    std::vector<Memory> createdCosts, preparedCosts;
    Memory firstCreated, firstPrepared;
    for (int i = 0; i < count; ++i)
    {
        const Memory before;
        instances.push_back (create());
        if (instances.back().instance == nullptr)
        {
            std::fprintf (stderr, "the VST3 module did not create an instance\n");
            return 1;
        }
        const Memory created;
        instances.back().prepare();
        const Memory prepared;
        if (i == 0)
        {
            firstCreated = created - before;
            firstPrepared = prepared - created;
        }
        else
        {
            createdCosts.push_back (created - before);
            preparedCosts.push_back (prepared - created);
        }
    }
    settle();
    const Memory allInstances;

    start = std::chrono::steady_clock::now();
    instances[0].openEditor (show);
    const double firstEditorMs = millisecondsSince (start);
    settle (show ? 300 : 50);
    const Memory oneEditor;
    for (size_t i = 1; i < instances.size(); ++i)
        instances[i].openEditor (show);
    settle (show ? 1000 : 50);
    const Memory allEditors;
    for (auto& hosted : instances)
        hosted.closeEditor();
    settle();
    const Memory editorsClosed;

    // Creating an instance while others exist, as a host does for every new plug-in slot.
    std::vector<double> createTimes;
    for (int r = 0; r < rounds; ++r)
    {
        start = std::chrono::steady_clock::now();
        auto again = create();
        createTimes.push_back (millisecondsSince (start));
    }
    instances.clear();
    settle();

    // The first instance of a process again: nothing of the plug-in is alive.
    start = std::chrono::steady_clock::now();
    auto lone = create();
    const double loneMs = millisecondsSince (start);
    lone = {};
    settle();

    // The processor alone, without the module's wrapper, and the effect chain and its reverb alone.
    std::vector<Memory> directCreated, directPrepared, chainCosts, reverbCosts;
    {
        std::vector<std::unique_ptr<CNBathyraAudioProcessor>> direct;
        std::vector<std::unique_ptr<EffectChain>> chains;
        std::vector<std::unique_ptr<SpaceReverb>> reverbs;
        for (int i = 0; i < count; ++i)
        {
            Memory before;
            direct.push_back (std::make_unique<CNBathyraAudioProcessor>());
            const Memory created;
            direct.back()->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            direct.back()->prepareToPlay (sampleRate, blockSize);
            directCreated.push_back (created - before);
            directPrepared.push_back (Memory() - created);

            before = Memory();
            chains.push_back (std::make_unique<EffectChain>());
            chains.back()->prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
            chainCosts.push_back (Memory() - before);

            before = Memory();
            reverbs.push_back (std::make_unique<SpaceReverb>());
            reverbs.back()->prepare (blockSize);
            reverbCosts.push_back (Memory() - before);
        }
    }

    const auto added = medianOf (createdCosts), addedPrepared = medianOf (preparedCosts);
    const auto processor = medianOf (directCreated), processorPrepared = medianOf (directPrepared);

    std::printf ("Instantiation through the framework's VST3 hosting (%s)\n",
                 show ? "editors shown on the display" : "no display: editors created, not painted");
    printLine ("scan of the module (load, list its classes)", scanMs);
    printLine ("an instance, none other alive", loneMs);
    printLine ("an instance beside others, median", median (createTimes));
    printLine ("first editor opened", firstEditorMs);
    std::printf ("Memory through the module, %d instances, %g Hz, blocks of %d (heap: bytes allocated)\n", count,
                 sampleRate, blockSize);
    printLine ("process with the framework initialised", processStart);
    printLine ("the scan (module loaded)", afterScan - processStart);
    printLine ("first instance, created", firstCreated);
    printLine ("first instance, prepared on top", firstPrepared);
    printLine ("each added instance, created (median)", added);
    printLine ("each added instance, prepared on top (median)", addedPrepared);
    printLine ("all instances, no editor open", allInstances - afterScan);
    printLine ("first editor open", oneEditor - allInstances);
    printLine ("all editors open", allEditors - allInstances);
    printLine ("all editors closed again", editorsClosed - allInstances);
    std::printf ("What an added instance is made of (medians, built in this process without the wrapper)\n");
    printLine ("processor created", processor);
    printLine ("processor prepared on top", processorPrepared);
    printLine ("  the effect chain, created and prepared", medianOf (chainCosts));
    printLine ("  of which its reverb, created and prepared", medianOf (reverbCosts));
    printLine ("the module's wrapper (added instance less processor)",
               Memory { added.resident + addedPrepared.resident - processor.resident - processorPrepared.resident,
                        added.heap + addedPrepared.heap - processor.heap - processorPrepared.heap });
    return 0;
}
