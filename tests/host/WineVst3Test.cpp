// Runs the Windows build of the module under wine through the Windows console host and compares
// it with the Linux build driven by the same host code.

#include "DirectVst3Host.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{

struct WineRun
{
    bool finished = false;
    int exitCode = -1;
    juce::String output;
};

// Wine's debugger would wait forever on a crash; the test environment switches it off
// (WINEDLLOVERRIDES) and every run is bounded.
WineRun runUnderWine (const juce::StringArray& arguments, int timeoutMs = 120000)
{
    juce::StringArray command { "wine", BATHYRA_WINDOWS_HOST };
    command.addArray (arguments);
    juce::ChildProcess process;
    WineRun result;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return result;

    result.finished = process.waitForProcessToFinish (timeoutMs);
    if (! result.finished)
    {
        process.kill();
        return result;
    }
    result.output = process.readAllProcessOutput();
    result.exitCode = (int) process.getExitCode();
    return result;
}

} // namespace

TEST (WineVst3Test, WindowsModuleListsTheThreeClasses)
{
    const auto run = runUnderWine ({ BATHYRA_WINDOWS_MODULE, "list" });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), 3) << run.output;

    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    const char* secondWords[] = { "9182FAEB", "1234ABCD", "C0DEF00D" };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto fields = juce::StringArray::fromTokens (lines[i].trim(), "|", "");
        ASSERT_EQ (fields.size(), 4);
        EXPECT_EQ (fields[0], juce::String (i));
        EXPECT_EQ (fields[1], categories[i]);
        EXPECT_EQ (fields[2], "Bathyra");
        // The class ID as a host prints it: the four words, whatever the byte order in memory.
        EXPECT_EQ (fields[3], juce::String ("ABCDEF01") + secondWords[i] + "4372766E" + "42746872");
    }
}

TEST (WineVst3Test, WindowsOutputMatchesTheLinuxBuild)
{
    const auto outFile = juce::File::createTempFile (".f32");
    const auto run = runUnderWine ({ BATHYRA_WINDOWS_MODULE, "process", outFile.getFullPathName() });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock windowsData;
    ASSERT_TRUE (outFile.loadFileAsData (windowsData));
    outFile.deleteFile();

    bathyra::testhost::Vst3Module linuxModule (BATHYRA_VST3_MODULE_FILE);
    ASSERT_TRUE (linuxModule.ok()) << linuxModule.getError();
    const auto input = bathyra::testhost::makeTestSignal (2, 24000, 48000.0);
    std::string error;
    const auto linuxOutput = bathyra::testhost::processThroughComponent (*linuxModule.getFactory(), input, 48000.0, 512, error);
    ASSERT_FALSE (linuxOutput.empty()) << error;

    ASSERT_EQ (windowsData.getSize(), sizeof (float) * 2 * 24000);
    const auto* windows = static_cast<const float*> (windowsData.getData());

    double worst = 0.0, peak = 0.0, changed = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 24000; ++i)
        {
            const double w = windows[c * 24000 + i], l = linuxOutput[c][i];
            ASSERT_TRUE (std::isfinite (w));
            worst = std::max (worst, std::abs (w - l));
            peak = std::max (peak, std::abs (l));
            changed = std::max (changed, std::abs (l - (double) input[c][i]));
        }

    EXPECT_GT (peak, 0.01);
    EXPECT_GT (changed, 1.0e-3) << "the effect did nothing";
    // Different compilers and maths libraries: equal to within single-precision rounding.
    EXPECT_LT (worst, 1.0e-4 * std::max (1.0, peak));
}

TEST (WindowsModuleExports, ExactlyTheThreeEntryPoints)
{
    juce::ChildProcess objdump;
    ASSERT_TRUE (objdump.start (juce::StringArray { "x86_64-w64-mingw32-objdump", "-p", BATHYRA_WINDOWS_MODULE }));
    const auto dump = objdump.readAllProcessOutput();
    ASSERT_EQ (objdump.getExitCode(), 0u);

    // The name pointer table lists one "[ n] Name" line per export.
    const auto table = dump.fromFirstOccurrenceOf ("[Ordinal/Name Pointer] Table", false, false);
    juce::StringArray names;
    for (auto& line : juce::StringArray::fromLines (table))
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWithChar ('['))
        {
            if (names.size() > 0 || trimmed.isNotEmpty())
                break;
            continue;
        }
        names.add (trimmed.fromFirstOccurrenceOf ("]", false, false).trim());
    }
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "ExitDll,GetPluginFactory,InitDll") << dump;

    // Only system DLLs are imported: the static runtime needs no mingw DLLs beside the module.
    EXPECT_FALSE (dump.containsIgnoreCase ("libstdc++")) << dump;
    EXPECT_FALSE (dump.containsIgnoreCase ("libgcc")) << dump;
    EXPECT_FALSE (dump.containsIgnoreCase ("libwinpthread")) << dump;
}
