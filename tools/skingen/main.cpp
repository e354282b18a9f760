// bathyra-skingen: writes the editor's skin pictures into a folder.
//   bathyra-skingen <output-folder> [--preview <file.png>] [--threads <n>]
#include "SkinGenerator.h"

#include <juce_events/juce_events.h>

#include <iostream>

// Turns the command line into one writeSkin call and, on request, one preview picture. Bad
// arguments end with exit code 2 before anything is written, and a file that cannot be written
// ends with 1. The skin comes first, so a failed skin run never reaches the preview. Both paths
// are resolved against the working directory, and an absolute path is taken as it is.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    juce::String folderArg, previewArg;
    int threads = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // A flag in last place has no value, fails this test and ends in the error branch, since
        // the folder branch refuses words that begin with two dashes.
        if (arg == "--preview" && i + 1 < argc)
            previewArg = argv[++i];
        else if (arg == "--threads" && i + 1 < argc)
            threads = juce::String (argv[++i]).getIntValue();
        else if (folderArg.isEmpty() && ! arg.startsWith ("--"))
            folderArg = arg;
        else
        {
            std::cerr << "bathyra-skingen: unexpected argument " << arg << std::endl;
            return 2;
        }
    }
    if (folderArg.isEmpty())
    {
        std::cerr << "usage: bathyra-skingen <output-folder> [--preview <file.png>] [--threads <n>]" << std::endl;
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = cwd.getChildFile (folderArg);
    if (! bathyra::skin::writeSkin (folder, threads))
    {
        std::cerr << "bathyra-skingen: could not write " << folder.getFullPathName() << std::endl;
        return 1;
    }

    if (previewArg.isNotEmpty())
    {
        const auto file = cwd.getChildFile (previewArg);
        const auto preview = bathyra::skin::renderPreview (1152, 647, bathyra::skin::previewProportions(), 0.4f);
        juce::MemoryOutputStream data;
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (preview, data) || ! file.replaceWithData (data.getData(), data.getDataSize()))
        {
            std::cerr << "bathyra-skingen: could not write " << file.getFullPathName() << std::endl;
            return 1;
        }
    }
    return 0;
}
