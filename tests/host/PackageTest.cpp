// The release packages of scripts/package.sh as a user receives them: each archive is unpacked
// into a temporary folder and its listing checked against the tree a user must get (every file
// the bundles need, nothing from the build tree); the Linux package, built with tests off, is
// checked against this build (tests on): the same bundle contents and the same module code; and
// the Linux VST3 from the unpacked archive is loaded and run as a host runs it.

#include "DirectVst3Host.h"
#include "editor/EditorLayout.h"
#include "../support/ProgramRun.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <set>

#include <unistd.h>

namespace
{
// Unpacks the two release archives once for the whole suite into one temporary folder, then lets
// the tests read that shared tree. SetUp stops a test before its body when an archive is missing
// or did not unpack. Two tests compare file listings with sets built from the editor's layout
// tables, so a new control changes what a package must hold. The others compare packaged files
// with this build's artefacts, search this build's modules for hosting symbols, and run the same
// audio through the packaged and the built VST3.
const juce::String version (BATHYRA_VERSION);
// Must stay below `version`: namespace-scope objects in one source file are initialised in order
// of definition, and both names are built from it.
const juce::String linuxName = "Bathyra-" + version + "-linux-x86_64";
const juce::String windowsName = "Bathyra-" + version + "-windows-x64";

juce::File distFolder() { return juce::File (BATHYRA_DIST_DIR); }

// This build's bundles: <artefacts>/VST3/Bathyra.vst3/Contents/<arch>/Bathyra.so.
juce::File artefacts()
{
    // Five steps up from the module file: the architecture folder, Contents, Bathyra.vst3, VST3,
    // and then the artefacts folder. A change to the bundle's depth changes this count.
    return juce::File (BATHYRA_VST3_MODULE_FILE).getParentDirectory().getParentDirectory().getParentDirectory()
        .getParentDirectory().getParentDirectory();
}

// Every file below `folder`, as paths relative to it with '/' separators.
std::set<juce::String> listing (const juce::File& folder)
{
    std::set<juce::String> files;
    // The search is recursive but returns files only, so an empty folder does not show in a
    // listing. Links to folders are not followed, which keeps the walk inside `folder`.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        files.insert (entry.getFile().getRelativePathFrom (folder).replaceCharacter ('\\', '/'));
    return files;
}

juce::String describe (const std::set<juce::String>& files)
{
    juce::StringArray lines;
    for (auto& f : files)
        lines.add (f);
    return lines.joinIntoString ("\n");
}

// One-directional: what `a` has and `b` lacks. With a = {x, y} and b = {y, z} the result is {x},
// so the tests call it both ways round to name missing and unexpected files separately.
std::set<juce::String> difference (const std::set<juce::String>& a, const std::set<juce::String>& b)
{
    std::set<juce::String> out;
    for (auto& x : a)
        if (b.count (x) == 0)
            out.insert (x);
    return out;
}

// What every bundle's resource folder holds: the editor's pictures and the font's licence.
std::set<juce::String> resourceFiles()
{
    using namespace EditorLayout;
    std::set<juce::String> files { "Bathyra_Base.png", "Bathyra_Glow.png", "DMSans-OFL.txt" };
    for (const auto& control : controlSpecs)
        for (int n = 1; n <= 4; ++n)
            files.insert ("Filmstrips/" + juce::String (control.assetName) + "_filmstrip_q" + juce::String (n) + ".png");
    // A shadow has no asset name of its own; it borrows that of the control its index points to,
    // so `controlIndex` must be a valid position in `controlSpecs`. Each shadow adds four files,
    // q1 to q4.
    for (const auto& shadow : shadowSpecs)
        for (int n = 1; n <= 4; ++n)
            files.insert ("Filmstrips/" + juce::String (controlSpecs[(size_t) shadow.controlIndex].assetName)
                          + "_shadow_filmstrip_q" + juce::String (n) + ".png");
    return files;
}

// Plain concatenation, so `prefix` has to end with '/': "Standalone/Resources/" and
// "Bathyra_Base.png" give "Standalone/Resources/Bathyra_Base.png".
void addUnder (std::set<juce::String>& to, const juce::String& prefix, const std::set<juce::String>& files)
{
    for (auto& f : files)
        to.insert (prefix + f);
}

// Paths from the package root. The font's licence is expected here once and again in every
// resource folder, through resourceFiles().
const std::set<juce::String> licenceFiles { "licences/DMSans-OFL.txt", "licences/JUCE-copyright.txt",
                                            "licences/VST3-SDK-LICENSE.txt" };

class PackageTest : public ::testing::Test
{
protected:
    // Runs once before the first test, so the tests must leave the unpacked files as they are.
    // Nothing is asserted here; the exit codes are kept for SetUp to check in front of each test.
    static void SetUpTestSuite()
    {
        // The time and a random number together keep two runs that start at the same moment out of
        // each other's folder.
        unpacked = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("bathyra-packages-" + juce::String (juce::Time::currentTimeMillis())
                                                      + "-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30))));
        unpacked->createDirectory();
        // The archive names contain this build's version, so a package of another version left in
        // the folder is not picked up.
        const auto tarball = distFolder().getChildFile (linuxName + ".tar.gz");
        const auto zip = distFolder().getChildFile (windowsName + ".zip");
        if (tarball.existsAsFile())
            tarStatus = runStatus ({ "tar", "-xzf", tarball.getFullPathName(), "-C", unpacked->getFullPathName() });
        if (zip.existsAsFile())
            zipStatus = runStatus ({ "unzip", "-q", zip.getFullPathName(), "-d", unpacked->getFullPathName() });
    }

    // The suite owns the folder and the pointer to it. Clearing the pointer leaves no dangling
    // address once the tests are done.
    static void TearDownTestSuite()
    {
        unpacked->deleteRecursively();
        delete unpacked;
        unpacked = nullptr;
    }

    static int runStatus (const juce::StringArray& command) { return runProgram (command).exitCode; }

    void SetUp() override
    {
        // Checked before the exit codes, so that a missing package is reported with the hint to
        // build it and not as a bare status of -1. A fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_TRUE (distFolder().getChildFile (linuxName + ".tar.gz").existsAsFile()
                     && distFolder().getChildFile (windowsName + ".zip").existsAsFile())
            << "no release packages in " << distFolder().getFullPathName() << ": run scripts/package.sh";
        ASSERT_EQ (tarStatus, 0);
        ASSERT_EQ (zipStatus, 0);
    }

    // Relies on each archive unpacking into a top folder with the archive's own name; otherwise
    // the listing would lack every expected file.
    static juce::File linuxPackage() { return unpacked->getChildFile (linuxName); }
    static juce::File windowsPackage() { return unpacked->getChildFile (windowsName); }

    static juce::File* unpacked;
    static int tarStatus, zipStatus;
};

juce::File* PackageTest::unpacked = nullptr;
// -1 stands for "never unpacked": it differs from the 0 that SetUp demands, so a skipped unpacking
// cannot count as a success.
int PackageTest::tarStatus = -1;
int PackageTest::zipStatus = -1;

// Module code compared without what only records how it was linked: the symbol table (its local
// entries name build folders) and the build ID (a hash that includes it).
juce::MemoryBlock loadedCodeOf (const juce::File& module)
{
    const auto stripped = juce::File::createTempFile (".so");
    // The result goes to the temporary file through -o; without it strip would rewrite the module
    // in place and alter the very files under test.
    runProgram ({ "strip", "--strip-all", "--remove-section=.note.gnu.build-id", "-o", stripped.getFullPathName(),
                  module.getFullPathName() });
    juce::MemoryBlock data;
    stripped.loadFileAsData (data);
    stripped.deleteFile();
    return data;
}
} // namespace

TEST_F (PackageTest, LinuxPackageHoldsExactlyTheBundlesLicencesAndInstallNote)
{
    std::set<juce::String> expected { "INSTALL.txt", "VST3/Bathyra.vst3/Contents/x86_64-linux/Bathyra.so",
                                      "LV2/Bathyra.lv2/Bathyra.so", "LV2/Bathyra.lv2/manifest.ttl",
                                      "LV2/Bathyra.lv2/dsp.ttl", "LV2/Bathyra.lv2/ui.ttl", "Standalone/Bathyra" };
    expected.insert (licenceFiles.begin(), licenceFiles.end());
    addUnder (expected, "VST3/Bathyra.vst3/Contents/Resources/", resourceFiles());
    addUnder (expected, "LV2/Bathyra.lv2/Resources/", resourceFiles());
    addUnder (expected, "Standalone/Resources/", resourceFiles());

    const auto actual = listing (linuxPackage());
    EXPECT_EQ (actual, expected) << "missing:\n" << describe (difference (expected, actual)) << "\nnot expected:\n"
                                 << describe (difference (actual, expected));

    const auto note = linuxPackage().getChildFile ("INSTALL.txt").loadFileAsString();
    for (auto where : { "~/.vst3", "~/.lv2", "JACK" })
        EXPECT_TRUE (note.contains (where)) << note;
    // A listing shows names only, so the execute permission needs its own check; access returns 0
    // when the current user may run the file.
    EXPECT_EQ (access (linuxPackage().getChildFile ("Standalone/Bathyra").getFullPathName().toRawUTF8(), X_OK), 0);
}

TEST_F (PackageTest, WindowsPackageHoldsExactlyTheBundlesLicencesAndInstallNote)
{
    std::set<juce::String> expected { "INSTALL.txt", "VST3/Bathyra.vst3/Contents/x86_64-win/Bathyra.vst3",
                                      "AAX/Bathyra.aaxplugin/Contents/x64/Bathyra.aaxplugin" };
    expected.insert (licenceFiles.begin(), licenceFiles.end());
    addUnder (expected, "VST3/Bathyra.vst3/Contents/Resources/", resourceFiles());
    addUnder (expected, "AAX/Bathyra.aaxplugin/Contents/Resources/", resourceFiles());

    const auto actual = listing (windowsPackage());
    EXPECT_EQ (actual, expected) << "missing:\n" << describe (difference (expected, actual)) << "\nnot expected:\n"
                                 << describe (difference (actual, expected));

    const auto note = windowsPackage().getChildFile ("INSTALL.txt").loadFileAsString();
    EXPECT_TRUE (note.contains ("C:\\Program Files\\Common Files\\VST3")) << note;
    EXPECT_TRUE (note.contains ("Avid\\Audio\\Plug-Ins")) << note;
    EXPECT_TRUE (note.contains ("\r\n")) << "a Windows text file has CR LF line ends";

    // The modules are Windows x64 DLLs.
    for (auto module : { "VST3/Bathyra.vst3/Contents/x86_64-win/Bathyra.vst3", "AAX/Bathyra.aaxplugin/Contents/x64/Bathyra.aaxplugin" })
    {
        // Declared inside the loop because reading into a memory block appends: a shared block
        // would hold "MZMZ" for the second module. Two bytes are enough for the signature that
        // Windows executables and DLLs begin with.
        juce::MemoryBlock head;
        windowsPackage().getChildFile (module).createInputStream()->readIntoMemoryBlock (head, 2);
        EXPECT_EQ (head.toString(), "MZ") << module;
    }
}

// The package is built with tests off, this build with tests on: a user gets the same bundles.
TEST_F (PackageTest, BundlesEqualThoseOfTheTestBuild)
{
    struct Bundle { const char* packaged; const char* built; };
    const Bundle bundles[] = { { "VST3/Bathyra.vst3", "VST3/Bathyra.vst3" },
                               { "LV2/Bathyra.lv2", "LV2/Bathyra.lv2" },
                               { "Standalone/Resources", "Standalone/Resources" } };
    // Relative to each bundle's root: the first is the VST3 module's place, the second the LV2
    // module's. Every other file must match byte for byte.
    const std::set<juce::String> modules { "Contents/x86_64-linux/Bathyra.so", "Bathyra.so" };

    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.packaged);
        const auto packaged = linuxPackage().getChildFile (bundle.packaged);
        const auto built = artefacts().getChildFile (bundle.built);
        ASSERT_TRUE (built.isDirectory()) << built.getFullPathName();
        const auto files = listing (packaged);
        // Fatal on purpose: the loop below walks only the packaged names, so equal listings are
        // what guarantee that each has a counterpart and that no built file goes uncompared.
        ASSERT_EQ (files, listing (built));

        for (const auto& file : files)
        {
            SCOPED_TRACE (file);
            if (modules.count (file) != 0)
                EXPECT_TRUE (loadedCodeOf (packaged.getChildFile (file)) == loadedCodeOf (built.getChildFile (file)));
            else
                EXPECT_TRUE (packaged.getChildFile (file).hasIdenticalContentTo (built.getChildFile (file)));
        }
    }
    // The standalone program lies outside the three folders in the table, so it is compared on its
    // own.
    EXPECT_TRUE (loadedCodeOf (linuxPackage().getChildFile ("Standalone/Bathyra"))
                 == loadedCodeOf (artefacts().getChildFile ("Standalone/Bathyra")));

    // The Windows bundles carry the same resources as the Linux ones.
    for (auto folder : { "VST3/Bathyra.vst3/Contents/Resources", "AAX/Bathyra.aaxplugin/Contents/Resources" })
        for (const auto& file : resourceFiles())
            EXPECT_TRUE (windowsPackage().getChildFile (folder).getChildFile (file).hasIdenticalContentTo (
                linuxPackage().getChildFile ("VST3/Bathyra.vst3/Contents/Resources").getChildFile (file)))
                << folder << "/" << file;
}

// The shipped modules carry no plug-in hosting, which the tests compile for themselves only.
TEST_F (PackageTest, ShippedModulesContainNoPluginHosting)
{
    for (auto module : { "VST3/Bathyra.vst3/Contents/x86_64-linux/Bathyra.so", "LV2/Bathyra.lv2/Bathyra.so" })
    {
        SCOPED_TRACE (module);
        // Demangled names let plain class names be found as substrings, and --defined-only leaves
        // out symbols that a module merely refers to.
        const auto nm = runProgram ({ "nm", "-C", "--defined-only", artefacts().getChildFile (module).getFullPathName() });
        ASSERT_EQ (nm.exitCode, 0);
        const auto& symbols = nm.output;
        // Proves that nm found the plug-in's own symbols; with an empty symbol list the absence
        // checks below would pass without testing anything.
        EXPECT_TRUE (symbols.contains ("CNBathyraAudioProcessor")) << "nm read no symbols";
        for (auto hosting : { "VST3PluginFormat", "LV2PluginFormat", "VST3PluginInstance" })
            EXPECT_FALSE (symbols.contains (hosting)) << hosting;
    }
}

TEST_F (PackageTest, LinuxVst3FromTheArchiveLoadsAndProcesses)
{
    const auto module = linuxPackage().getChildFile ("VST3/Bathyra.vst3/Contents/x86_64-linux/Bathyra.so");
    // Both module objects stay in scope to the end of the test, since the factories used below are
    // obtained from them.
    bathyra::testhost::Vst3Module packaged (module.getFullPathName().toStdString());
    ASSERT_TRUE (packaged.ok()) << packaged.getError();
    bathyra::testhost::Vst3Module built (BATHYRA_VST3_MODULE_FILE);
    ASSERT_TRUE (built.ok()) << built.getError();

    const auto input = bathyra::testhost::makeTestSignal (2, 24000, 48000.0);
    std::string error;
    const auto viaPackage = bathyra::testhost::processThroughComponent (*packaged.getFactory(), input, 48000.0, 512, error);
    ASSERT_FALSE (viaPackage.empty()) << error;
    const auto viaBuild = bathyra::testhost::processThroughComponent (*built.getFactory(), input, 48000.0, 512, error);
    ASSERT_FALSE (viaBuild.empty()) << error;

    // The largest difference between output and input over all channels and samples. An input of
    // 0.5 that comes out as 0.502 gives 0.002, above the 0.001 required. Without this check, two
    // modules that both passed the audio through untouched would satisfy the comparison that
    // follows.
    double changed = 0.0;
    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
            changed = std::max (changed, (double) std::abs (viaPackage[c][i] - input[c][i]));
    EXPECT_GT (changed, 1.0e-3) << "the effect did nothing";
    // Exact equality, with no tolerance: both runs get the same input and settings, so even a
    // difference in the last bit of one sample fails.
    EXPECT_EQ (viaPackage, viaBuild);
}
