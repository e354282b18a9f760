// Replays the inputs kept under fuzz/regressions/<target>/ (crashes and faults the fuzzers found,
// and hand-made edge cases) through the fuzz targets' own checks, in the ordinary build.
#include "../fuzz/FuzzChecks.h"

#include <gtest/gtest.h>

namespace
{
class FuzzRegression : public ::testing::TestWithParam<fuzzchecks::Target>
{
};

std::string targetName (const ::testing::TestParamInfo<fuzzchecks::Target>& info) { return info.param.name; }
} // namespace

TEST_P (FuzzRegression, KeptInputsPassTheirCheck)
{
    const auto folder = juce::File (BATHYRA_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (GetParam().name);
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << "no inputs in " << folder.getFullPathName();

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (GetParam().check (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()), juce::String());
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzRegression, ::testing::ValuesIn (fuzzchecks::allTargets()), targetName);

// The MIDI target's byte format must really produce the short and over-long events it is meant to.
TEST (FuzzMidiBuffer, KeepsShortEventsAndCutsLongOnes)
{
    const std::uint8_t bytes[] = { 4, 1, 0xb0, 9, 3, 0xb1, 20, 64, 0, 7, 0xf0, 1, 2, 3, 4, 5, 0xf7, 2, 3, 0x90 };
    const auto buffer = fuzzchecks::makeMidiBuffer (bytes, sizeof (bytes));

    std::vector<std::pair<int, int>> events; // position, length
    for (const auto metadata : buffer)
        events.emplace_back (metadata.samplePosition, metadata.numBytes);

    const std::vector<std::pair<int, int>> expected { { 0, 7 }, { 2, 1 }, { 4, 1 }, { 9, 3 } };
    EXPECT_EQ (events, expected);
}

TEST (FuzzArguments, SplitsOnNulKeepingEmptyArguments)
{
    const std::uint8_t bytes[] = { '-', 'o', 0, 0, 'x', 0xc3, 0xa9 };
    const auto arguments = fuzzchecks::splitArguments (bytes, sizeof (bytes));
    ASSERT_EQ (arguments.size(), 3);
    EXPECT_EQ (arguments[0], "-o");
    EXPECT_EQ (arguments[1], "");
    EXPECT_EQ (arguments[2], juce::String::fromUTF8 ("x\xc3\xa9"));
}
