// bathyra-presetgen <resources-dir>: writes presets.json and presets/*.bthy of the factory bank.

#include "PresetBank.h"

#include <cstdio>

// Exit status tells the caller what happened: 2 for wrong usage, 1 for a failed write, 0 for
// success.
int main (int argc, char** argv)
{
    // argc counts the program name too, so 2 means exactly one directory was given.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: bathyra-presetgen <resources-dir>\n");
        return 2;
    }

    if (! presetbank::writeFactoryBank (argv[1]))
    {
        std::fprintf (stderr, "bathyra-presetgen: could not write the bank into %s\n", argv[1]);
        return 1;
    }

    std::printf ("bathyra-presetgen: wrote presets.json and %d presets into %s\n", presetbank::numPresets, argv[1]);
    return 0;
}
