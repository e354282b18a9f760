// A console VST3 host for the Windows build, run under wine by the host-level tests:
//   bathyra-vst3-host <module> list              prints one line per factory class
//   bathyra-vst3-host <module> process <out>     runs the shared test signal through the component
//                                                 and writes the output as raw 32-bit floats, planar

#include "DirectVst3Host.h"

#include <pluginterfaces/base/funknown.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s MODULE list|process OUT\n", argv[0]);
        return 2;
    }

    bathyra::testhost::Vst3Module module (argv[1]);
    if (! module.ok())
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], module.getError().c_str());
        return 1;
    }

    const std::string command = argv[2];

    if (command == "list")
    {
        auto* factory = module.getFactory();
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
                return 1;
            char id[40] {};
            Steinberg::FUID::fromTUID (info.cid).toString (id);
            std::printf ("%d|%s|%s|%s\n", (int) i, info.category, info.name, id);
        }
        return 0;
    }

    if (command == "process" && argc >= 4)
    {
        const auto input = bathyra::testhost::makeTestSignal (2, 24000, 48000.0);
        std::string error;
        const auto output = bathyra::testhost::processThroughComponent (*module.getFactory(), input, 48000.0, 512, error);
        if (output.empty())
        {
            std::fprintf (stderr, "processing failed: %s\n", error.c_str());
            return 1;
        }

        FILE* file = std::fopen (argv[3], "wb");
        if (file == nullptr)
            return 1;
        for (auto& channel : output)
            std::fwrite (channel.data(), sizeof (float), channel.size(), file);
        return std::fclose (file) == 0 ? 0 : 1;
    }

    std::fprintf (stderr, "unknown command %s\n", command.c_str());
    return 2;
}
