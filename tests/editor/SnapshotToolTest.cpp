// Runs the built bathyra-snapshot and bathyra-memory executables the way a user does.
#include "editor/EditorLayout.h"
#include "support/ProgramRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
// The program path goes first in the command and the arguments follow as separate entries, so
// paths with spaces need no quoting here.
ProgramRun run (const char* executable, const juce::StringArray& arguments)
{
    juce::StringArray command{ executable };
    command.addArray (arguments);
    return runProgram (command);
}

class SnapshotToolTest : public ::testing::Test
{
protected:
    void TearDown () override { folder.deleteRecursively (); }

    // googletest builds a new fixture object for each test, so each gets its own folder name.
    // Nothing exists on disk until the test creates it.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("bathyra-snapshot-test-" + juce::Uuid().toString());
};

TEST_F (SnapshotToolTest, WritesTheEditorAtTheRequestedSizeWithTheGivenValues)
{
    ASSERT_TRUE (folder.createDirectory ());
    const auto low = folder.getChildFile ("low.png");
    const auto high = folder.getChildFile ("high.png");

    const auto a = run (BATHYRA_SNAPSHOT_PATH, { "-o", low.getFullPathName (), "--size", "768x431", "--set", "mix=0" });
    ASSERT_EQ (a.exitCode, 0) << a.output;
    const auto b = run (BATHYRA_SNAPSHOT_PATH,
                        { "-o", high.getFullPathName (), "--size", "768x431", "--preset", "5", "--set", "mix=100" });
    ASSERT_EQ (b.exitCode, 0) << b.output;

    const auto first = juce::ImageFileFormat::loadFrom (low);
    const auto second = juce::ImageFileFormat::loadFrom (high);
    ASSERT_TRUE (first.isValid ());
    ASSERT_TRUE (second.isValid ());
    EXPECT_EQ (first.getWidth (), 768);
    EXPECT_EQ (first.getHeight (), 431);

    // The mix value label (a 120-unit box flush with the slider's right end) shows different text.
    const auto& mix = EditorLayout::controlSpecs[17];
    // Layout units belong to a 1920 by 1080 design. At 768 by 431 the scales are 0.4 and about
    // 0.399, so the 120 by 26 box becomes roughly 48 by 10 pixels.
    const float sx = 768.0f / 1920.0f, sy = 431.0f / 1080.0f;
    const auto label =
        juce::Rectangle<float> ((mix.labelX + mix.labelWidth - 120.0f) * sx, mix.labelY * sy, 120.0f * sx, 26.0f * sy)
            .toNearestInt ();
    // Only the label's box is compared, so whatever preset 5 changes elsewhere in the picture
    // cannot make the test pass.
    int differing = 0;
    for (int y = label.getY (); y < label.getBottom (); ++y)
        for (int x = label.getX (); x < label.getRight (); ++x)
            if (first.getPixelAt (x, y) != second.getPixelAt (x, y))
                ++differing;
    EXPECT_GT (differing, 10);
}

TEST_F (SnapshotToolTest, RejectsBadArgumentsAndWritesNothing)
{
    ASSERT_TRUE (folder.createDirectory ());
    const auto out = folder.getChildFile ("out.png");
    // Each case spoils one thing: an unknown parameter, a refused size, a preset number out of
    // range, and a missing output path. The last names no file, so its exit code is the real
    // check.
    const juce::StringArray cases[] = {
        { "-o", out.getFullPathName (), "--set", "nonsense=1" },
        { "-o", out.getFullPathName (), "--size", "300x200" },
        { "-o", out.getFullPathName (), "--preset", "100000" },
        { "--size", "1152x647" },
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto result = run (BATHYRA_SNAPSHOT_PATH, arguments);
        EXPECT_NE (result.exitCode, 0);
        // All cases share this path, so no case may leave a file behind.
        EXPECT_FALSE (out.exists ());
    }
}

TEST (MemoryToolTest, TheLastOfThirtyTwoInstancesAddsAtMostEightMegabytes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip comes before the run because the measurement itself would be meaningless, not just
    // its limit.
    GTEST_SKIP () << "sanitizer builds keep shadow memory and quarantines; resident sizes mean nothing there";
#endif
    const auto result = run (BATHYRA_MEMORY_PATH, {});
    ASSERT_TRUE (result.output.contains ("instance 32 alone added")) << result.output;
    const auto line = result.output.fromFirstOccurrenceOf ("instance 32 alone added", false, false);
    // The figure is the first word after the marker: a rest of " 3.5 MB" would be read as 3.5.
    const double added = line.trim ().upToFirstOccurrenceOf (" ", false, false).getDoubleValue ();
    EXPECT_LE (added, 8.0) << result.output;
    EXPECT_EQ (result.exitCode, 0) << result.output;
}
} // namespace
