// bathyra-memory: resident memory of 1 and 32 processors, with and without their editors open.
//   bathyra-memory [--skin FOLDER] [--instances N]
// The skin pictures are decoded when the first editor opens and shared by every editor in the
// process, so an instance without an editor costs little more than its audio buffers.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "ResidentMemory.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
// Measures how resident memory grows as processors and editors are added, and returns 2 when the
// last processor added without an editor costs more than 8 MB. The readings build on each other:
// the bare process, one instance, that instance with its editor, all instances, and all with their
// editors. Their order matters, because memory freed in one stage may stay with the process and
// count in the next. Between stages the message loop runs for 50 ms so that queued work is done
// before a reading.
void settle ()
{
    juce::MessageManager::getInstance ()->runDispatchLoopUntil (50);
}

// The processor is declared first, so it is destroyed after the editor that refers to it. Both
// live on the heap, so their addresses hold when the vector grows and moves its instances.
struct Instance
{
    std::unique_ptr<CNBathyraAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    void open ()
    {
        editor.reset (processor->createEditor ());
        // Painting builds the window-sized background cache, as a shown window would.
        (void)editor->createComponentSnapshot (editor->getLocalBounds ());
    }

    // The processor is told before its editor is destroyed. Without an open editor this does
    // nothing, and afterwards open can be called again, as happens to the first instance.
    void close ()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get ());
        editor.reset ();
    }
};
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::File skin;
#ifdef BATHYRA_DEFAULT_SKIN_DIR
    skin = juce::File (BATHYRA_DEFAULT_SKIN_DIR);
#endif
    int count = 32;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--skin" && i + 1 < argc)
            skin = juce::File::getCurrentWorkingDirectory ().getChildFile (argv[++i]);
        else if (arg == "--instances" && i + 1 < argc)
            count = juce::jmax (2, juce::String (argv[++i]).getIntValue ());
        else
        {
            std::cerr << "usage: bathyra-memory [--skin FOLDER] [--instances N]" << std::endl;
            return 1;
        }
    }
    if (skin == juce::File ())
        skin = findSkinFolder ();

    const auto makeInstance = [&]
    {
        Instance instance;
        instance.processor = std::make_unique<CNBathyraAudioProcessor> (CNBathyraAudioProcessorEditor::create);
        instance.processor->skinFolder = skin;
        instance.processor->setRateAndBufferSizeDetails (48000.0, 512);
        instance.processor->prepareToPlay (48000.0, 512);
        return instance;
    };

    settle ();
    const double baseline = residentMegabytes ();
    std::vector<Instance> instances;

    instances.push_back (makeInstance ());
    settle ();
    const double one = residentMegabytes ();
    instances[0].open ();
    const auto* firstEditor = dynamic_cast<CNBathyraAudioProcessorEditor*> (instances[0].editor.get ());
    // Read while the editor is open and kept as a plain number, since firstEditor dangles once the
    // instance is closed.
    const auto decoded = firstEditor != nullptr ? (double)firstEditor->getSkin ().decodedBytes () / (1024.0 * 1024.0) : 0.0;
    settle ();
    const double oneWithEditor = residentMegabytes ();
    instances[0].close ();
    settle ();

    std::vector<double> before;
    while ((int)instances.size () < count)
    {
        // Taken before each addition, so the last entry is the reading with count - 1 instances.
        before.push_back (residentMegabytes ());
        instances.push_back (makeInstance ());
    }
    settle ();
    const double all = residentMegabytes ();
    // If the last entry is 140.0 MB and the total 145.5 MB, the last instance added 5.5 MB, which
    // is within the limit.
    const double lastAdded = all - before.back ();

    // The editors stay open together, so this stage shows what they cost on top of the pictures
    // they share.
    for (auto& instance : instances)
        instance.open ();
    settle ();
    const double allWithEditors = residentMegabytes ();

    // Clearing the vector would destroy the editors without telling their processors, so each
    // instance is closed first.
    for (auto& instance : instances)
        instance.close ();
    instances.clear ();
    settle ();

    std::printf ("skin folder                       %s\n", skin.getFullPathName ().toRawUTF8 ());
    std::printf ("decoded skin pictures             %8.1f MB\n", decoded);
    std::printf ("process before any instance       %8.1f MB\n", baseline);
    std::printf ("1 instance                        %8.1f MB  (+%.1f)\n", one, one - baseline);
    std::printf ("1 instance, editor open           %8.1f MB  (+%.1f)\n", oneWithEditor, oneWithEditor - baseline);
    std::printf ("%2d instances                      %8.1f MB  (+%.1f)\n", count, all, all - baseline);
    std::printf ("%2d instances, all editors open    %8.1f MB  (+%.1f)\n", count, allWithEditors,
                 allWithEditors - baseline);
    std::printf ("instance %d alone added            %8.1f MB\n", count, lastAdded);
    return lastAdded <= 8.0 ? 0 : 2;
}
