// Runs the Windows build of the module under wine through the Windows console host and compares
// it with the Linux build driven by the same host code.

#include "DirectVst3Host.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <iostream>

namespace
{

struct WineRun
{
    bool finished = false;
    int exitCode = -1;
    juce::String output;
};

// Wine's debugger would wait forever on a crash; the test environment switches it off
// (WINEDLLOVERRIDES) and every run is bounded. Windows exist only on a display: `withDisplay`
// gives the run an X server of its own and a wine prefix of its own (the shared prefix's desktop
// was started without a display and would refuse windows).
WineRun runUnderWine (const juce::StringArray& arguments, int timeoutMs = 120000, bool withDisplay = false)
{
    juce::StringArray command;
    if (withDisplay)
        command.addArray ({ "env", "WINEPREFIX=" BATHYRA_WINE_DISPLAY_PREFIX, "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24" });
    command.addArray ({ "wine", BATHYRA_WINDOWS_HOST });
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

// A 24-bit uncompressed BMP as the console host writes it; null if it is not one.
juce::Image readBmp (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 54)
        return {};
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const auto offset = (size_t) juce::ByteOrder::littleEndianInt (bytes + 10);
    const auto width = (int) juce::ByteOrder::littleEndianInt (bytes + 18);
    const auto height = (int) juce::ByteOrder::littleEndianInt (bytes + 22);
    const auto bits = juce::ByteOrder::littleEndianShort (bytes + 28);
    const auto rowBytes = (size_t) ((width * 3 + 3) & ~3);
    if (bits != 24 || width <= 0 || height <= 0 || offset + rowBytes * (size_t) height > data.getSize())
        return {};
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
    {
        const auto* row = bytes + offset + rowBytes * (size_t) (height - 1 - y);
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour (row[3 * x + 2], row[3 * x + 1], row[3 * x]));
    }
    return image;
}

} // namespace

// The Windows VST3's editor in a window of the Windows console host, on a display, against the
// Linux editor drawn offscreen with the same settings: the skin is there and the two agree but for
// how text is rasterised (GDI against FreeType).
TEST (WineVst3Test, WindowsEditorShowsTheSkinAsTheLinuxBuildDoes)
{
    const auto folder = juce::File::createTempFile ("");
    folder.createDirectory();
    const auto windowsGrab = folder.getChildFile ("windows.bmp"), linuxSnapshot = folder.getChildFile ("linux.png");

    const auto run = runUnderWine ({ BATHYRA_WINDOWS_MODULE, "editor", windowsGrab.getFullPathName() }, 180000, true);
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto windows = readBmp (windowsGrab);
    ASSERT_TRUE (windows.isValid());

    juce::ChildProcess snapshot;
    ASSERT_TRUE (snapshot.start (juce::StringArray { BATHYRA_SNAPSHOT_PATH, "-o", linuxSnapshot.getFullPathName(), "--size",
                                                     juce::String (windows.getWidth()) + "x" + juce::String (windows.getHeight()) }));
    const auto snapshotOutput = snapshot.readAllProcessOutput();
    ASSERT_TRUE (snapshot.waitForProcessToFinish (60000));
    ASSERT_EQ (snapshot.getExitCode(), 0u) << snapshotOutput;
    const auto linuxImage = juce::ImageFileFormat::loadFrom (linuxSnapshot);
    ASSERT_TRUE (linuxImage.isValid());

    // The editor opens at its default size.
    ASSERT_EQ (windows.getWidth(), 1152);
    ASSERT_EQ (windows.getHeight(), 647);
    ASSERT_EQ (linuxImage.getBounds(), windows.getBounds());

    double difference = 0.0, level = 0.0;
    int64_t farOff = 0, channels = 0;
    for (int y = 0; y < windows.getHeight(); ++y)
        for (int x = 0; x < windows.getWidth(); ++x)
        {
            const auto w = windows.getPixelAt (x, y), l = linuxImage.getPixelAt (x, y);
            const int ours[] = { w.getRed(), w.getGreen(), w.getBlue() }, theirs[] = { l.getRed(), l.getGreen(), l.getBlue() };
            for (int c = 0; c < 3; ++c)
            {
                const auto d = std::abs (ours[c] - theirs[c]);
                difference += d;
                level += ours[c];
                farOff += d > 40 ? 1 : 0;
                ++channels;
            }
        }
    difference /= (double) channels;
    level /= (double) channels;
    const auto farOffShare = (double) farOff / (double) channels;
    std::cout << "Windows editor against the Linux snapshot: mean absolute difference " << difference
              << " (of 255), " << 100.0 * farOffShare << " % of values off by more than 40, mean level " << level
              << std::endl;

    // The pictures are there: without them the window is black but for a few grey labels.
    EXPECT_GT (level, 20.0);
    EXPECT_LT (difference, 2.0);
    EXPECT_LT (farOffShare, 0.01);
    folder.deleteRecursively();
}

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
