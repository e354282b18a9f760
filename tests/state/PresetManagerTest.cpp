// The preset strip's model: the current preset, stepping, reset and user preset files, with the
// user's documents folder pointed at a temporary home.
#include "StateOwner.h"
#include "state/PresetManager.h"
#include "support/CraftedXml.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
// Every parameter's value in its own units.
std::map<juce::String, float> snapshot (StateOwner& processor)
{
    // Keyed by parameter id, so two snapshots can be compared as whole maps and a difference names
    // the parameter. The comparison is exact, with no tolerance.
    std::map<juce::String, float> values;
    for (auto* id : allParameterIds)
        values[id] = processor.parameters.getRawParameterValue (id)->load();
    return values;
}

// Sends HOME to a folder of its own for the length of each test. The processor is a member and so
// exists before SetUp runs, while the managers are made in the test bodies, when HOME already
// points at the temporary folder.
class PresetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The text is copied because setenv may replace the storage that getenv points to.
        if (const char* previous = std::getenv ("HOME"))
            previousHome = previous;
        // This just picks an unused name in the system's temporary folder; the folder itself is
        // made by the next call.
        home = juce::File::createTempFile ("bathyra-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // Nothing is created here, so a test can check that the manager makes this folder itself.
        presetFolder = home.getChildFile ("Documents").getChildFile ("CN Bathyra Presets");
    }

    void TearDown() override
    {
        // The optional tells a HOME that was unset from one that was empty, so the environment
        // goes back to exactly what it was.
        if (previousHome.has_value())
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
        home.deleteRecursively();
    }

    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // The host call takes a value normalised to 0..1, so the argument, given in the parameter's
    // own units, is converted first.
    void set (const char* id, float v)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    bool hasStoredIndex() { return processor.parameters.state.hasProperty ("presetIndex"); }
    // The fallback of -99 is neither a preset index nor the -1 stored for Default, so a missing
    // property cannot be mistaken for either.
    int storedIndex() { return (int) processor.parameters.state.getProperty ("presetIndex", -99); }

    // The observable preset state; a failed action must leave all of it as it was.
    struct Observed
    {
        std::map<juce::String, float> values;
        int index;
        juce::String name;
        // Kept as a var, which is void when the property is absent. An action that wrongly creates
        // the property is noticed as well as one that changes it.
        juce::var stored;
        juce::File directory;
    };

    Observed observe (const PresetManager& manager)
    {
        return { snapshot (processor), manager.getCurrentPresetIndex(), manager.getCurrentPresetName(),
                 processor.parameters.state.getProperty ("presetIndex"), manager.getPresetDirectory() };
    }

    void expectUnchanged (const Observed& before, const PresetManager& manager)
    {
        const auto after = observe (manager);
        EXPECT_EQ (after.values, before.values);
        EXPECT_EQ (after.index, before.index);
        EXPECT_EQ (after.name, before.name);
        EXPECT_EQ (after.stored, before.stored);
        EXPECT_EQ (after.directory, before.directory);
    }

    std::optional<std::string> previousHome;
    juce::File home, presetFolder;
    StateOwner processor;
};
} // namespace

TEST_F (PresetManagerTest, StartsAtDefaultWithTheFactoryListAndTheUserFolder)
{
    // Without this the later check that the folder exists would say nothing about the constructor.
    ASSERT_FALSE (presetFolder.exists());
    PresetManager manager (processor.pluginState);

    EXPECT_EQ (manager.getCurrentPresetIndex(), -1);
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_EQ (manager.getPresetFileExtension(), ".bthy");
    EXPECT_EQ (manager.getPresetDirectory(), presetFolder);
    EXPECT_TRUE (presetFolder.isDirectory());

    const auto names = manager.getPresetNames();
    ASSERT_EQ (names.size(), 250);
    EXPECT_EQ (names[0], "001 - Abyssal Drift");
    EXPECT_EQ (names[4], "005 - Bathyra's Lair");
    EXPECT_EQ (names[249], "250 - Endless Maelstrom");

    // Construction leaves the state tree alone; getStoredPresetIndex reports -1 although no
    // property is there.
    EXPECT_FALSE (hasStoredIndex());
    EXPECT_EQ (manager.getStoredPresetIndex(), -1);
}

TEST_F (PresetManagerTest, AFolderThatCannotBeCreatedIsNoError)
{
    // A plain file where the documents folder should be.
    ASSERT_TRUE (home.getChildFile ("Documents").replaceWithText ("not a folder"));
    PresetManager manager (processor.pluginState);
    // The path is still reported although the folder could not be made.
    EXPECT_EQ (manager.getPresetDirectory(), presetFolder);
    EXPECT_FALSE (presetFolder.exists());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
}

TEST_F (PresetManagerTest, LoadingAFactoryPresetAppliesItAndStoresItsIndex)
{
    PresetManager manager (processor.pluginState);
    // Indexes count from 0 while the shown names count from 1, so 4 selects "005 - Bathyra's
    // Lair".
    manager.loadPreset (4);

    EXPECT_EQ (manager.getCurrentPresetIndex(), 4);
    EXPECT_EQ (manager.getCurrentPresetName(), "005 - Bathyra's Lair");
    EXPECT_EQ (storedIndex(), 4);
    EXPECT_EQ (manager.getStoredPresetIndex(), 4);
    EXPECT_NEAR (value ("wavesFeedback"), 70.0f, 1e-4f);
    EXPECT_NEAR (value ("tone"), -40.0f, 1e-4f);
    EXPECT_EQ (value ("lfoShape"), 4.0f);

    const auto before = observe (manager);
    // 250 is the first index past the end. With preset 4 loaded, -1 must be ignored as well; it is
    // not a way to ask for Default.
    for (int index : { -1, 250, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (index);
        manager.loadPreset (index);
        expectUnchanged (before, manager);
    }
}

TEST_F (PresetManagerTest, ResetSetsEveryParameterToItsDefault)
{
    const auto defaults = snapshot (processor); // a new processor holds the layout's defaults
    PresetManager manager (processor.pluginState);
    manager.loadPreset (137);
    // The factory documents have input at 0.00 and on at 1, so a preset alone might not move these
    // two. The edits make sure the reset covers them.
    set ("input", -6.0f);
    set ("on", 0.0f);
    ASSERT_NE (snapshot (processor), defaults);

    manager.resetToDefault();
    EXPECT_EQ (snapshot (processor), defaults);
    EXPECT_EQ (manager.getCurrentPresetIndex(), -1);
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    // The reset stores -1; it does not remove the property.
    EXPECT_EQ (storedIndex(), -1);
    EXPECT_NEAR (processor.pluginState.soundValue (parameterIndex (ParameterIDs::wet)), 35.0f, 1e-4f);
}

TEST_F (PresetManagerTest, SteppingWalksARingThroughDefault)
{
    const auto defaults = snapshot (processor);
    const auto userFile = presetFolder.getChildFile ("Night Dive.bthy");

    // Going forward closes the ring: the last preset leads to Default and Default to the first.
    // Going back stops at Default and does not wrap to the last preset. A user file has index -1,
    // so stepping from it acts as it does from Default.
    const struct
    {
        const char* description;
        std::function<void (PresetManager&)> start;
        bool forward;
        int expectedIndex;
        const char* expectedName;
    } cases[] = {
        { "next from Default", [] (PresetManager&) {}, true, 0, "001 - Abyssal Drift" },
        { "next from the first", [] (PresetManager& m) { m.loadPreset (0); }, true, 1, "002 - Shallow Current" },
        { "next from the last", [] (PresetManager& m) { m.loadPreset (249); }, true, -1, "Default" },
        { "previous from the first", [] (PresetManager& m) { m.loadPreset (0); }, false, -1, "Default" },
        { "previous from Default", [] (PresetManager&) {}, false, -1, "Default" },
        { "previous from the fifth", [] (PresetManager& m) { m.loadPreset (4); }, false, 3, "004 - Sunken Cathedral" },
        { "next from a user file", [&] (PresetManager& m) { m.loadPresetFromFile (userFile); }, true, 0, "001 - Abyssal Drift" },
        { "previous from a user file", [&] (PresetManager& m) { m.loadPresetFromFile (userFile); }, false, -1, "Default" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        PresetManager manager (processor.pluginState);
        manager.resetToDefault();
        // Saved in the first round, when the parameters have just been reset, so the file holds
        // the default sound. The manager has to exist by then, because its constructor makes the
        // folder.
        if (! userFile.exists())
            manager.savePresetToFile (userFile);
        // Clears what the reset or the save has stored. In the cases that begin at Default nothing
        // else writes the property before the step, so the expected index must come from the step
        // itself.
        processor.parameters.state.removeProperty ("presetIndex", nullptr);
        // 11 lies below the factory range for depth, which starts at 30, so no factory preset can
        // land on it by chance and the check for a changed depth holds for any of them.
        set ("depth", 11.0f); // a hand edit that a reset must undo

        c.start (manager);
        c.forward ? manager.nextPreset() : manager.previousPreset();

        EXPECT_EQ (manager.getCurrentPresetIndex(), c.expectedIndex);
        EXPECT_EQ (manager.getCurrentPresetName(), c.expectedName);
        EXPECT_EQ (storedIndex(), c.expectedIndex);
        // Stepping back from Default also resets the parameters, so the edited depth is undone
        // although the index stays at -1.
        if (c.expectedIndex < 0)
            EXPECT_EQ (snapshot (processor), defaults);
        else
            EXPECT_NE (value ("depth"), 11.0f);
    }
}

TEST_F (PresetManagerTest, RestoringAStoredIndexOnlyChangesWhatIsShown)
{
    // Values outside 0 to 249 are shown as Default, on either side: 250 and -5 both give -1.
    const struct
    {
        int stored;
        int index;
        const char* name;
    } cases[] = {
        { 4, 4, "005 - Bathyra's Lair" }, { 0, 0, "001 - Abyssal Drift" }, { 249, 249, "250 - Endless Maelstrom" },
        { 250, -1, "Default" },           { 300, -1, "Default" },          { -5, -1, "Default" },
        { -1, -1, "Default" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        PresetManager manager (processor.pluginState);
        manager.loadPreset (7);
        // Factory presets keep mix at 80 or more, so restoring would disturb this 33 if it loaded
        // the preset and did not merely select its name.
        set ("mix", 33.0f);
        const auto before = snapshot (processor);

        manager.restorePresetIndex (c.stored);
        EXPECT_EQ (manager.getCurrentPresetIndex(), c.index);
        EXPECT_EQ (manager.getCurrentPresetName(), c.name);
        EXPECT_EQ (snapshot (processor), before);
        // Still 7 from the load above: restoring changes the manager's own index and leaves the
        // state's property alone.
        EXPECT_EQ (storedIndex(), 7);
    }

    processor.parameters.state.removeProperty ("presetIndex", nullptr);
    PresetManager fresh (processor.pluginState);
    fresh.restorePresetIndex (12);
    EXPECT_EQ (fresh.getCurrentPresetIndex(), 12);
    EXPECT_FALSE (hasStoredIndex());
}

TEST_F (PresetManagerTest, SavedFileLoadsBackTheSameSound)
{
    PresetManager manager (processor.pluginState);
    manager.loadPreset (4);
    // 12.34 is below the factory range for depth, so the sound saved here cannot be reached by
    // loading a factory preset.
    set ("depth", 12.34f);
    set ("spaceMode", 1.0f);
    set ("on", 0.0f);
    const auto saved = snapshot (processor);

    const auto file = presetFolder.getChildFile ("My Sound.bthy");
    manager.savePresetToFile (file);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (manager.getCurrentPresetName(), "My Sound");
    // After a save the manager shows the file's name and has left the factory list, so the index
    // becomes -1 even though preset 4 was the starting point.
    EXPECT_EQ (manager.getCurrentPresetIndex(), -1);
    EXPECT_EQ (storedIndex(), -1);

    // The framework's default text form, with the index the state held when it was saved.
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The file carries 4 while the state now holds -1, so the text was taken from the state before
    // the save updated it.
    EXPECT_EQ (xml->getIntAttribute ("presetIndex", -99), 4);
    // Saved files hold one child element for each parameter, whereas the factory documents use
    // attributes on the root. Loading has to accept both forms.
    EXPECT_EQ (xml->getNumChildElements(), 20);

    manager.loadPreset (100);
    ASSERT_NE (snapshot (processor), saved);

    PresetManager another (processor.pluginState);
    another.loadPreset (3);
    const auto elsewhere = juce::File::createTempFile ("bathyra-presets");
    ASSERT_TRUE (elsewhere.createDirectory());
    // Renamed, moved and given an upper-case extension: the shown name must follow the file, and
    // the extension must match without regard to case.
    const auto moved = elsewhere.getChildFile ("Moved.BTHY");
    ASSERT_TRUE (file.copyFileTo (moved));

    another.loadPresetFromFile (moved);
    EXPECT_EQ (snapshot (processor), saved);
    EXPECT_EQ (another.getCurrentPresetName(), "Moved");
    EXPECT_EQ (another.getCurrentPresetIndex(), -1);
    // The presetIndex of 4 inside the file is not taken over; a file loaded by path counts as no
    // factory preset.
    EXPECT_EQ (storedIndex(), -1);
    // Loading from another folder makes that folder the manager's preset directory.
    EXPECT_EQ (another.getPresetDirectory(), elsewhere);
    elsewhere.deleteRecursively();
}

TEST_F (PresetManagerTest, FactoryDocumentsLoadAsFiles)
{
    PresetManager manager (processor.pluginState);
    // The attribute form also loads by path. The name is then the bare file name,
    // "008_Whale_Song", and not the list form with a dash.
    manager.loadPresetFromFile (juce::File (BATHYRA_SOURCE_DIR).getChildFile ("resources/presets/008_Whale_Song.bthy"));
    EXPECT_EQ (manager.getCurrentPresetName(), "008_Whale_Song");
    EXPECT_NEAR (value ("wavesFeedback"), 80.0f, 1e-4f);
    EXPECT_NEAR (value ("lfoRate"), 0.12f, 1e-4f);
}

TEST_F (PresetManagerTest, SavingFixesTheExtensionOnlyWhenItIsNotAlreadyBthy)
{
    // Whatever follows the last point counts as the extension, so "Lead v1.2" loses its ".2" and
    // becomes "Lead v1.bthy". An extension that already matches, in either case, is kept as typed.
    const struct
    {
        const char* typed;
        const char* written;
        const char* name;
    } cases[] = {
        { "Lead v1.2", "Lead v1.bthy", "Lead v1" },
        { "Pad.BTHY", "Pad.BTHY", "Pad" },
        { "Bass", "Bass.bthy", "Bass" },
        { "Keys.xml", "Keys.bthy", "Keys" },
        { "Drone.bthy", "Drone.bthy", "Drone" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        PresetManager manager (processor.pluginState);
        // Emptied for each case so that the single file found below is the one just written. This
        // comes after the manager is built, since its constructor would create the folder again.
        presetFolder.deleteRecursively();
        ASSERT_TRUE (presetFolder.createDirectory());

        manager.loadPreset (1);
        manager.savePresetToFile (presetFolder.getChildFile (c.typed));

        const auto files = presetFolder.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFileName(), c.written);
        EXPECT_EQ (manager.getCurrentPresetName(), c.name);
        EXPECT_EQ (storedIndex(), -1);
    }
}

TEST_F (PresetManagerTest, SavingOverAFileReplacesIt)
{
    PresetManager manager (processor.pluginState);
    const auto file = presetFolder.getChildFile ("Same.bthy");
    set ("mix", 20.0f);
    manager.savePresetToFile (file);
    set ("mix", 70.0f);
    manager.savePresetToFile (file);

    // Moves mix away from both saved values, so the 70 must come out of the file.
    set ("mix", 1.0f);
    manager.loadPresetFromFile (file);
    EXPECT_NEAR (value ("mix"), 70.0f, 1e-4f);
    EXPECT_EQ (presetFolder.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (PresetManagerTest, FilesThatAreNoPresetsChangeNothing)
{
    PresetManager manager (processor.pluginState);
    manager.loadPreset (9);

    const auto good = presetFolder.getChildFile ("good.bthy");
    // 12 is below the factory range for wet. If any of the files below were applied even in part,
    // the value would show it.
    set ("wet", 12.0f);
    {
        PresetManager saver (processor.pluginState);
        saver.savePresetToFile (good);
    }
    // The save has set the stored index to -1, so the preset is loaded again to start from a known
    // index, name and sound.
    manager.loadPreset (9);
    ASSERT_NE (value ("wet"), 12.0f);

    auto write = [this] (const char* name, const juce::String& text) {
        const auto f = presetFolder.getChildFile (name);
        f.replaceWithText (text);
        return f;
    };

    // The first two have valid content, so the extension alone must rule them out. The others fail
    // by being absent, by their form or by their size; the large one is well formed but holds
    // 1048576 spaces. folder, zero and fifo are just paths here and are created below.
    const juce::File files[] = {
        write ("same content.xml", good.loadFileAsString()),
        write ("same content.bthy.txt", good.loadFileAsString()),
        presetFolder.getChildFile ("missing.bthy"),
        write ("broken.bthy", "<PARAMETERS wet=\"12\""),
        write ("other.bthy", "<PRESET wet=\"12\"/>"),
        write ("lower.bthy", "<parameters wet=\"12\"/>"),
        write ("empty.bthy", ""),
        presetFolder.getChildFile ("folder.bthy"),
        // Crafted files: each one crashed or hung the editor's "Load Preset..." before reading was bounded.
        write ("deep.bthy", craftedxml::deeplyNested (50000)),
        write ("attributes.bthy", craftedxml::withAttributes (100000)),
        write ("repeated.bthy", "<PARAMETERS wet=\"12\" wet=\"13\"/>"),
        write ("large.bthy", "<PARAMETERS wet=\"12\">" + juce::String::repeatedString (" ", 1 << 20) + "</PARAMETERS>"),
        presetFolder.getChildFile ("zero.bthy"),
        presetFolder.getChildFile ("fifo.bthy"),
    };
    ASSERT_TRUE (presetFolder.getChildFile ("folder.bthy").createDirectory());
    // Reading this device never reaches an end, so a loader that reads until the end of the file
    // would hang here.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (presetFolder.getChildFile ("zero.bthy"), true));
    // Opening a pipe for reading normally waits for a writer, and none ever comes, so the loader
    // has to turn it away without such an open.
    ASSERT_EQ (::mkfifo (presetFolder.getChildFile ("fifo.bthy").getFullPathName().toRawUTF8(), 0600), 0);

    const auto before = observe (manager);
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        manager.loadPresetFromFile (f);
        expectUnchanged (before, manager);
    }
}

TEST_F (PresetManagerTest, SavedFileLeavesOutTheMappingsThePluginKeeps)
{
    {
        // The tree is changed under the state's lock, and the braces release it before the
        // mappings are read.
        const juce::ScopedLock lock (processor.pluginState.getLock());
        processor.parameters.state.appendChild (
            juce::ValueTree::fromXml ("<MIDI_MAPPINGS><MAP cc=\"1\" ch=\"1\" param=\"mix\"/><MAP cc=\"74\" ch=\"3\" param=\"depth\"/>"
                                      "</MIDI_MAPPINGS>"),
            nullptr);
    }
    // The manager keeps its own list, which is filled from the tree by this call; adding the child
    // alone is not taken as enough.
    processor.midiLearnManager.readMappingsFromState();
    ASSERT_EQ (processor.midiLearnManager.getMappings().size(), 2u);

    PresetManager manager (processor.pluginState);
    const auto file = presetFolder.getChildFile ("Mapped.bthy");
    manager.savePresetToFile (file);

    const auto text = file.loadFileAsString();
    // Shows that the save really wrote a preset; on an empty text the two checks below would pass
    // for nothing.
    ASSERT_TRUE (text.contains ("<PARAMETERS"));
    EXPECT_FALSE (text.contains ("MIDI_MAPPINGS"));
    EXPECT_FALSE (text.contains ("<MAP"));

    // The mappings are left out of the written file alone: both the live list and the state tree
    // must still hold two afterwards.
    EXPECT_EQ (processor.midiLearnManager.getMappings().size(), 2u);
    EXPECT_EQ (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS").getNumChildren(), 2);

    juce::MemoryBlock state;
    // The session state, unlike a preset file, must still carry the mappings.
    processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* mappings = xml->getChildByName ("MIDI_MAPPINGS");
    ASSERT_NE (mappings, nullptr);
    EXPECT_EQ (mappings->getNumChildElements(), 2);

    // Loading the file back keeps the mappings too.
    manager.loadPresetFromFile (file);
    EXPECT_EQ (processor.midiLearnManager.getMappings().size(), 2u);
}

TEST_F (PresetManagerTest, AFolderThatCannotBeWrittenLeavesEverythingUnchanged)
{
    PresetManager manager (processor.pluginState);
    manager.loadPreset (20);
    set ("damp", 3.0f);

    const auto plainFile = presetFolder.getChildFile ("plain");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    ASSERT_TRUE (presetFolder.getChildFile ("Taken.bthy").createDirectory());
    // In turn: a parent that is a plain file, a parent that does not exist, a target that is
    // itself a folder, and an empty path.
    const juce::File targets[] = {
        plainFile.getChildFile ("Inside A File.bthy"),
        presetFolder.getChildFile ("no such folder").getChildFile ("Lost.bthy"),
        presetFolder.getChildFile ("Taken.bthy"), // a folder in the way of the file
        juce::File(),
    };

    const auto before = observe (manager);
    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.getFullPathName());
        manager.savePresetToFile (target);
        expectUnchanged (before, manager);
    }
    EXPECT_EQ (storedIndex(), 20);
    // Counted through all levels: just "plain" and "Taken.bthy". A created parent folder or a
    // leftover temporary file would raise the number.
    EXPECT_EQ (presetFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 2);
}

TEST_F (PresetManagerTest, AWriteThatFailsPartWayKeepsTheExistingPreset)
{
    PresetManager manager (processor.pluginState);
    const auto file = presetFolder.getChildFile ("Keep.bthy");
    set ("mix", 45.0f);
    manager.savePresetToFile (file);
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    // The file has to be well above the 100-byte limit set below, or the second save would fit and
    // not fail.
    ASSERT_GT (original.getSize(), 200u);

    manager.loadPreset (3);
    // Differs from the saved 45, so a write that did get through would change the bytes of the
    // file.
    set ("mix", 90.0f);
    const auto before = observe (manager);

    // A file size limit makes every write stop after 100 bytes, as a full disk would.
    rlimit previousLimit {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previousLimit), 0);
    rlimit small = previousLimit;
    // Lowers just the soft limit. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 100;
    // By default this signal ends the process when a write passes the limit. When it is ignored,
    // the write returns an error that the code can handle.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    manager.savePresetToFile (file);

    // Restored before any check runs, so a failed assertion cannot leave the limit or the ignored
    // signal in force for later tests.
    setrlimit (RLIMIT_FSIZE, &previousLimit);
    std::signal (SIGXFSZ, previousHandler);

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, original);
    expectUnchanged (before, manager);
    EXPECT_EQ (presetFolder.findChildFiles (juce::File::findFiles, false).size(), 1); // no temporary left behind
}
