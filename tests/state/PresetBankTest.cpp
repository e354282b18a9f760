// The committed factory bank: generator output, exact document and index bytes, the table's
// ranges and steps, the hand-voiced rows and the way names shape the sound.

#include "../../tools/presetgen/PresetBank.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef BATHYRA_SOURCE_DIR
#error "The test build must define BATHYRA_SOURCE_DIR as the project root (a string literal)"
#endif

namespace
{
namespace fs = std::filesystem;

// The root comes from the build, so the tests find the committed files whatever the working
// directory is.
const fs::path resourcesDir = fs::path (BATHYRA_SOURCE_DIR) / "resources";

// Binary mode keeps each CR LF pair as it is on disk, which the byte comparisons need. A file that
// cannot be opened gives an empty string rather than an error, so a missing file shows up later as
// a mismatch or a failed parse.
std::string readBytes (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Holds the declaration without its line break; users of the constant add the CR LF themselves.
// The single quotes matter, as the strict reader refuses the double-quoted form.
const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>";

// Selects both the text form readValue accepts and the unit of the table's bounds: with
// twoDecimals, 299 stands for 2.99.
enum class Kind
{
    integer,
    twoDecimals
};

// What a factory document may hold, attribute by attribute in document order. Bounds and steps
// are in hundredths for two-decimal values and plain for integers.
struct Column
{
    const char* name;
    Kind kind;
    int lo;
    // Both bounds are inclusive. A column whose lo equals hi is a constant, such as on, which has
    // to be 1.
    int hi;
    // Counted from lo and used as a divisor, so it must not be zero, even for a constant column.
    int step;
};

// The order is part of the contract: parseDocument expects the attributes in this sequence, the
// framework test compares names by position, and the hand-voiced test reaches its columns through
// a fixed offset of 3. Moving or inserting a row changes what all of them demand of the files.
constexpr std::array<Column, 20> columns { {
    { "on", Kind::integer, 1, 1, 1 },
    { "input", Kind::twoDecimals, 0, 0, 1 },
    { "mix", Kind::twoDecimals, 8000, 10000, 500 }, // and never 95.00, checked separately
    { "output", Kind::twoDecimals, 0, 0, 1 },
    { "wavesMode", Kind::integer, 0, 3, 1 },
    { "wavesRate", Kind::twoDecimals, 5, 299, 1 },
    { "wavesDepth", Kind::twoDecimals, 2000, 8500, 100 },
    { "wavesFeedback", Kind::twoDecimals, 0, 8000, 500 },
    { "wavesSpread", Kind::twoDecimals, 3000, 9000, 100 },
    { "depth", Kind::twoDecimals, 3000, 9200, 100 },
    { "resonance", Kind::twoDecimals, 1500, 5500, 100 },
    { "slope", Kind::integer, 0, 2, 1 },
    { "lfoShape", Kind::integer, 0, 4, 1 },
    { "lfoRate", Kind::twoDecimals, 3, 197, 1 },
    { "lfoDepth", Kind::twoDecimals, 2000, 7000, 100 },
    { "spaceMode", Kind::integer, 0, 5, 1 },
    { "preDelay", Kind::twoDecimals, 0, 10000, 500 },
    { "damp", Kind::twoDecimals, 3000, 8000, 100 },
    { "tone", Kind::twoDecimals, -6000, 5000, 100 },
    { "wet", Kind::twoDecimals, 2500, 7000, 100 },
} };

// An unknown name records a test failure and still returns 0, a valid subscript, so callers can
// index a Values array with the result without reading out of range.
int columnIndex (const std::string& name)
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (name == columns[i].name)
            return static_cast<int> (i);
    ADD_FAILURE() << "no column " << name;
    return 0;
}

using Values = std::array<int, 20>;

// Text to hundredths (or to the integer itself), refusing anything but the bank's exact forms:
// no leading zeros, no plus sign, no "-0.00", exactly two decimals where decimals belong.
bool readValue (const std::string& text, Kind kind, int& out)
{
    // Both patterns are matched against the whole text, so stray characters before or after the
    // number are refused. The integer form has no minus sign, so a negative integer is refused
    // here and not left to the range check.
    static const std::regex integerForm ("0|[1-9][0-9]*");
    static const std::regex decimalForm ("-?(0|[1-9][0-9]*)\\.[0-9]{2}");

    if (kind == Kind::integer)
    {
        if (! std::regex_match (text, integerForm))
            return false;
        out = std::stoi (text);
        return true;
    }

    if (! std::regex_match (text, decimalForm))
        return false;
    // The sign is read from the text because a whole part of zero cannot carry it. "-0.05" gives
    // whole 0 and fraction 5, so magnitude 5 and a result of -5; "-30.00" gives 30 and 0, so 3000
    // and then -3000.
    const bool negative = text[0] == '-';
    const auto point = text.find ('.');
    const int whole = std::stoi (text.substr (negative ? 1 : 0, point - (negative ? 1 : 0)));
    const int fraction = std::stoi (text.substr (point + 1));
    const int magnitude = whole * 100 + fraction;
    // The pattern lets "-0.00" through, so it is turned away here once the magnitude is known to
    // be zero.
    if (negative && magnitude == 0)
        return false;
    out = negative ? -magnitude : magnitude;
    return true;
}

// Reads a document that must be exactly the declaration line and one empty PARAMETERS element
// with the twenty attributes in order. Returns an empty string on success, else what was wrong.
std::string parseDocument (const std::string& text, Values& values)
{
    // The cursor into the text. A literal that matches moves it forward and a mismatch leaves it
    // where it was, so it stays within the text and a document that ends early compares as
    // unequal.
    std::size_t pos = 0;
    const auto expect = [&] (const std::string& literal) {
        if (text.compare (pos, literal.size(), literal) != 0)
            return false;
        pos += literal.size();
        return true;
    };

    if (! expect (declaration + "\r\n"))
        return "declaration line";
    if (! expect ("<PARAMETERS"))
        return "root element";

    // Values are written as the attributes are read, so a failure at a later attribute leaves the
    // earlier slots filled. Callers must look at the returned string before they use the array.
    for (std::size_t i = 0; i < columns.size(); ++i)
    {
        if (! expect (std::string (" ") + columns[i].name + "=\""))
            return std::string ("attribute ") + columns[i].name + " at its place";
        // The value is whatever stands before the next double quote. No entities are decoded,
        // since readValue accepts just digits, a point and a minus sign.
        const auto close = text.find ('"', pos);
        if (close == std::string::npos)
            return std::string ("unterminated ") + columns[i].name;
        if (! readValue (text.substr (pos, close - pos), columns[i].kind, values[i]))
            return std::string ("format of ") + columns[i].name + ": " + text.substr (pos, close - pos);
        pos = close + 1;
    }

    if (! expect (" />\r\n"))
        return "element end";
    // Without this check, a second line break or a further element after a correct document would
    // pass.
    if (pos != text.size())
        return "bytes after the element";
    return {};
}

// One index entry together with the raw text of its document and the numbers read from it.
struct Preset
{
    std::string name;
    std::string fileName;
    std::string document;
    Values values {};
    // False when the strict reader objected to anything. The values may then be partly filled, so
    // the tests that use them assert this flag first.
    bool parsed = false;
};

// The committed bank as the plug-in will see it: the index read with the framework's JSON parser,
// each document read strictly by the parser above.
const std::vector<Preset>& committedBank()
{
    // Built on first use and then shared by the tests, so the documents are read once per run. An
    // index that is missing or is not an array gives an empty bank, over which a plain loop would
    // pass; the tests that assert a size of 250 catch that.
    static const std::vector<Preset> bank = [] {
        std::vector<Preset> result;
        const auto index = juce::JSON::parse (juce::String::fromUTF8 (readBytes (resourcesDir / "presets.json").c_str()));
        if (const auto* entries = index.getArray())
        {
            for (const auto& entry : *entries)
            {
                Preset p;
                p.name = entry["name"].toString().toStdString();
                p.fileName = entry["filename"].toString().toStdString();
                p.document = readBytes (resourcesDir / "presets" / p.fileName);
                p.parsed = parseDocument (p.document, p.values).empty();
                result.push_back (p);
            }
        }
        return result;
    }();
    return bank;
}

// Repeats the naming rule apart from presetbank::presetFileName, so the index test does not
// compare the generator with itself. For 5 and "Bathyra's Lair" the prefix is "005_", the
// apostrophe is dropped and the space becomes an underscore, giving "005_Bathyras_Lair.bthy".
std::string expectedFileName (int number, const std::string& name)
{
    // Large enough for any int: at most eleven characters, the underscore and the terminating
    // zero.
    char prefix[16];
    std::snprintf (prefix, sizeof (prefix), "%03d_", number);
    std::string result = prefix;
    for (char c : name)
    {
        // Explicit ASCII ranges keep the result independent of the locale. Characters outside them
        // disappear without leaving an underscore.
        if (c == ' ')
            result += '_';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += c;
    }
    return result + ".bthy";
}

// Checks a parsed document against the table with EXPECT macros, so one run reports every column
// that is off, each traced by its name.
void expectInsideTable (const Values& values)
{
    for (std::size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        SCOPED_TRACE (c.name);
        EXPECT_GE (values[i], c.lo);
        EXPECT_LE (values[i], c.hi);
        // Steps are measured from the lower bound. A tone of -30.00 is -3000, and -3000 - (-6000)
        // = 3000 is a multiple of 100, so it passes; -30.50 would leave a remainder of 50.
        EXPECT_EQ ((values[i] - c.lo) % c.step, 0) << "off the step of " << c.step;
    }
    // The table cannot rule this value out: 9500 lies between 8000 and 10000, and 9500 - 8000 =
    // 1500 is a multiple of 500.
    EXPECT_NE (values[static_cast<std::size_t> (columnIndex ("mix"))], 9500) << "mix is 80, 85, 90 or 100";
}
} // namespace

TEST (PresetBankFiles, CommittedFilesMatchTheGenerator)
{
    const auto files = presetbank::factoryBankFiles();
    // One file more than there are presets, which makes room for the index beside the documents.
    ASSERT_EQ (files.size(), static_cast<std::size_t> (presetbank::numPresets + 1));

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.relativePath);
        const auto path = resourcesDir / file.relativePath;
        // Asserted before the comparison, so a file that was never written gives the regeneration
        // hint and not a long difference against an empty string.
        ASSERT_TRUE (fs::is_regular_file (path)) << "regenerate with bathyra-presetgen " << resourcesDir;
        EXPECT_EQ (readBytes (path), file.contents);
    }
}

TEST (PresetBankFiles, PresetsFolderHoldsOnlyTheIndexedDocuments)
{
    const auto& bank = committedBank();
    ASSERT_EQ (bank.size(), 250u);

    std::set<std::string> indexed;
    for (const auto& p : bank)
        indexed.insert (p.fileName);

    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator (resourcesDir / "presets"))
        onDisk.insert (entry.path().filename().string());

    // Comparing whole sets works in both directions: a stray file in the folder fails, and so does
    // an index entry without a file.
    EXPECT_EQ (onDisk, indexed);
}

TEST (PresetDocuments, EveryDocumentHasTheExactByteLayout)
{
    for (const auto& p : committedBank())
    {
        SCOPED_TRACE (p.fileName);
        Values values {};
        EXPECT_EQ (parseDocument (p.document, values), "");
        // Within the table's ranges just mix, wavesFeedback, preDelay and tone vary in text
        // length. In the first preset they are 100.00, 25.00, 40.00 and -30.00, 22 characters in a
        // document of 352 bytes. A preDelay of 100.00 would add one character and reach 353, the
        // longest possible.
        EXPECT_GE (p.document.size(), 348u);
        EXPECT_LE (p.document.size(), 353u);
    }
}

TEST (PresetDocuments, StrictReaderRejectsNearMisses)
{
    // The layout check above is only as good as the reader; these are the faults it must see.
    const std::string good = readBytes (resourcesDir / "presets" / "001_Abyssal_Drift.bthy");
    Values values {};
    // The untouched text has to pass first; otherwise the altered ones could be refused for a
    // reason that has nothing to do with their alteration.
    ASSERT_EQ (parseDocument (good, values), "");

    // Works on a copy and changes the first match. If the searched text is gone, it records a
    // failure and returns the good document, so an edit that no longer applies cannot pass
    // unnoticed.
    const auto replaced = [&] (const std::string& from, const std::string& to) {
        auto text = good;
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace (at, from.size(), to);
    };

    // Several entries search for values of preset 001, such as wavesRate 0.15, slope 2 and depth
    // 80.00. If that row is voiced again, these strings must follow it.
    const std::vector<std::pair<const char*, std::string>> nearMisses {
        { "double-quoted declaration", replaced ("version='1.0' encoding='UTF-8'", "version=\"1.0\" encoding=\"UTF-8\"") },
        { "LF after the declaration", replaced ("?>\r\n", "?>\n") },
        { "no line break at the end", good.substr (0, good.size() - 2) },
        { "trailing blank line", good + "\r\n" },
        { "attributes swapped", replaced ("on=\"1\" input=\"0.00\"", "input=\"0.00\" on=\"1\"") },
        { "one decimal", replaced ("wavesRate=\"0.15\"", "wavesRate=\"0.1\"") },
        { "integer written with decimals", replaced ("slope=\"2\"", "slope=\"2.00\"") },
        { "leading zero", replaced ("depth=\"80.00\"", "depth=\"080.00\"") },
        { "negative zero", replaced ("input=\"0.00\"", "input=\"-0.00\"") },
        { "no space before />", replaced ("\" />", "\"/>") },
        { "child element", replaced (" />\r\n", "><PARAM id=\"mix\" value=\"1\"/></PARAMETERS>\r\n") },
    };

    for (const auto& [what, text] : nearMisses)
        EXPECT_NE (parseDocument (text, values), "") << what;
}

TEST (PresetDocuments, ValuesStayInsideTheBankTable)
{
    for (const auto& p : committedBank())
    {
        SCOPED_TRACE (p.fileName);
        ASSERT_TRUE (p.parsed);
        expectInsideTable (p.values);
    }
}

TEST (PresetDocuments, NoTwoPresetsAreEqual)
{
    std::set<Values> seen;
    for (const auto& p : committedBank())
    {
        SCOPED_TRACE (p.fileName);
        ASSERT_TRUE (p.parsed);
        // The arrays are compared element by element, and insert reports false when an equal one
        // is already present. Different names are therefore not enough; at least one of the twenty
        // values must differ.
        EXPECT_TRUE (seen.insert (p.values).second) << "same values as an earlier preset";
    }
}

TEST (PresetDocuments, FrameworkParserReadsTheTwentyAttributes)
{
    // What the preset manager will do with the embedded bytes.
    for (const auto& p : committedBank())
    {
        SCOPED_TRACE (p.fileName);
        ASSERT_TRUE (p.parsed);
        // The length is passed along with the bytes, so the framework parser sees exactly the text
        // that the strict reader accepted.
        juce::XmlDocument document (juce::String::fromUTF8 (p.document.data(), static_cast<int> (p.document.size())));
        const auto element = document.getDocumentElement();
        ASSERT_NE (element, nullptr);
        EXPECT_TRUE (element->hasTagName ("PARAMETERS"));
        EXPECT_EQ (element->getNumChildElements(), 0);
        ASSERT_EQ (element->getNumAttributes(), 20);
        for (int i = 0; i < 20; ++i)
        {
            const auto& c = columns[static_cast<std::size_t> (i)];
            EXPECT_EQ (element->getAttributeName (i).toStdString(), c.name);
            // Brings the table's hundredths back to the units of the text: -3000 / 100 is -30.0.
            // Integers are compared as they stand.
            const double scale = c.kind == Kind::twoDecimals ? 100.0 : 1.0;
            // The tolerance covers floating-point rounding alone; a difference of one hundredth
            // would still fail by a wide margin.
            EXPECT_NEAR (element->getAttributeValue (i).getDoubleValue(), p.values[static_cast<std::size_t> (i)] / scale, 1e-9);
        }
    }
}

TEST (PresetDocuments, HandVoicedRowsAreVerbatim)
{
    struct Row
    {
        const char* fileName;
        // Kept as text so that trailing zeros are compared too. input and output are left out
        // because they are constants, which makes seventeen entries out of twenty columns.
        std::array<const char*, 17> values; // mix to wet, as in the preset table
    };

    // clang-format off
    const Row rows[] = {
        { "001_Abyssal_Drift.bthy",     { "100.00", "0", "0.15", "45.00", "25.00", "60.00", "80.00", "30.00", "2", "0", "0.10", "55.00", "4", "40.00", "75.00", "-30.00", "55.00" } },
        { "002_Shallow_Current.bthy",   { "100.00", "3", "0.60", "50.00", "20.00", "70.00", "40.00", "25.00", "1", "0", "0.30", "45.00", "1", "15.00", "45.00", "20.00", "35.00" } },
        { "005_Bathyras_Lair.bthy",     { "100.00", "0", "0.40", "65.00", "70.00", "55.00", "75.00", "50.00", "2", "4", "0.30", "65.00", "4", "50.00", "70.00", "-40.00", "55.00" } },
        { "008_Whale_Song.bthy",        { "100.00", "0", "0.30", "55.00", "80.00", "70.00", "65.00", "55.00", "1", "0", "0.12", "50.00", "4", "45.00", "65.00", "-25.00", "60.00" } },
        { "138_Bottomless_Grotto.bthy", { "100.00", "0", "0.11", "72.00", "60.00", "46.00", "91.00", "23.00", "2", "4", "0.14", "31.00", "5", "40.00", "34.00", "-60.00", "57.00" } },
        { "168_Sapphire_Pull.bthy",     { "100.00", "3", "0.63", "45.00", "0.00", "45.00", "74.00", "42.00", "2", "0", "0.53", "52.00", "5", "100.00", "73.00", "-45.00", "34.00" } },
        { "250_Endless_Maelstrom.bthy", { "90.00", "1", "0.16", "32.00", "30.00", "71.00", "92.00", "43.00", "1", "0", "0.06", "36.00", "2", "10.00", "52.00", "-31.00", "61.00" } },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fileName);
        std::string expected = declaration + "\r\n<PARAMETERS on=\"1\" input=\"0.00\" mix=\"" + row.values[0]
                               + "\" output=\"0.00\"";
        // The offset skips on, input and output, with mix already written above: values[1] belongs
        // to columns[4], wavesMode, and values[16] to columns[19], wet.
        for (std::size_t i = 1; i < row.values.size(); ++i)
            expected += std::string (" ") + columns[i + 3].name + "=\"" + row.values[i] + "\"";
        expected += " />\r\n";

        EXPECT_EQ (readBytes (resourcesDir / "presets" / row.fileName), expected);
    }

    // Spelled out in full, without the declaration constant or the column names, so a mistake in
    // those cannot hide in both the expected and the actual text.
    const std::string first = "<?xml version='1.0' encoding='UTF-8'?>\r\n"
                              "<PARAMETERS on=\"1\" input=\"0.00\" mix=\"100.00\" output=\"0.00\" wavesMode=\"0\" "
                              "wavesRate=\"0.15\" wavesDepth=\"45.00\" wavesFeedback=\"25.00\" wavesSpread=\"60.00\" "
                              "depth=\"80.00\" resonance=\"30.00\" slope=\"2\" lfoShape=\"0\" lfoRate=\"0.10\" "
                              "lfoDepth=\"55.00\" spaceMode=\"4\" preDelay=\"40.00\" damp=\"75.00\" tone=\"-30.00\" "
                              "wet=\"55.00\" />\r\n";
    const auto committedFirst = readBytes (resourcesDir / "presets" / "001_Abyssal_Drift.bthy");
    EXPECT_EQ (committedFirst, first);
    EXPECT_EQ (committedFirst.size(), 352u);
}

TEST (PresetIndex, EntriesAreNumberedNamedAndFiledInOrder)
{
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (readBytes (resourcesDir / "presets.json").c_str()));
    const auto* entries = parsed.getArray();
    ASSERT_NE (entries, nullptr);
    ASSERT_EQ (entries->size(), 250);

    std::set<std::string> names;
    for (int i = 0; i < entries->size(); ++i)
    {
        SCOPED_TRACE ("entry " + std::to_string (i));
        auto* object = entries->getReference (i).getDynamicObject();
        ASSERT_NE (object, nullptr);
        // The property set keeps the order in which the keys were parsed, so the checks by
        // position below also fix the order of the keys in the file.
        const auto& members = object->getProperties();
        ASSERT_EQ (members.size(), 3);
        EXPECT_EQ (members.getName (0).toString(), "index");
        EXPECT_EQ (members.getName (1).toString(), "name");
        EXPECT_EQ (members.getName (2).toString(), "filename");

        EXPECT_TRUE (members.getValueAt (0).isInt());
        EXPECT_EQ (static_cast<int> (members.getValueAt (0)), i);
        // Asserted first because toString would turn a number into text as well and hide a wrong
        // type.
        ASSERT_TRUE (members.getValueAt (1).isString());
        ASSERT_TRUE (members.getValueAt (2).isString());

        const auto name = members.getValueAt (1).toString().toStdString();
        EXPECT_FALSE (name.empty());
        EXPECT_TRUE (names.insert (name).second) << "duplicate name " << name;
        // The index counts from 0 and the file numbers from 1, so entry 4 must be filed as 005.
        EXPECT_EQ (members.getValueAt (2).toString().toStdString(), expectedFileName (i + 1, name));
    }

    const auto& bank = committedBank();
    ASSERT_EQ (bank.size(), 250u);
    EXPECT_EQ (bank[0].name, "Abyssal Drift");
    EXPECT_EQ (bank[4].name, "Bathyra's Lair");
    EXPECT_EQ (bank[4].fileName, "005_Bathyras_Lair.bthy");
    EXPECT_EQ (bank[11].fileName, "012_Riptide.bthy");
    EXPECT_EQ (bank[249].fileName, "250_Endless_Maelstrom.bthy");
}

TEST (PresetIndex, LayoutIsTheFrameworkWritersWithCrLfAndTwoSpaces)
{
    // The framework's own writer ends lines with CR LF, indents two spaces per level, puts ": "
    // after each key and no line break after the closing bracket; the index must be its output.
    const auto bytes = readBytes (resourcesDir / "presets.json");
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (bytes.c_str()));
    ASSERT_TRUE (parsed.isArray());
    // Parses the file and writes it again, so any difference in spacing or number form shows. On
    // its own this would follow a change in the framework's writer, so the checks below state the
    // layout directly.
    EXPECT_EQ (juce::JSON::toString (parsed, false).toStdString(), bytes);

    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '\n')
        {
            // The test on i comes first, so a line feed at byte 0 does not read in front of the
            // string.
            ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_EQ (bytes.find ('\t'), std::string::npos);
    // The opening and the ending are 8 bytes each, so more than 16 bytes means that they do not
    // overlap and that the subtraction below cannot wrap around.
    ASSERT_GT (bytes.size(), 16u);
    EXPECT_EQ (bytes.substr (0, 8), "[\r\n  {\r\n");
    const std::string ending = "\r\n  }\r\n]";
    EXPECT_EQ (bytes.substr (bytes.size() - ending.size()), ending) << "the bracket ends the file";
}

TEST (PresetBankLibrary, FileNamesAndNumbersFollowTheRule)
{
    EXPECT_EQ (presetbank::presetFileName (5, "Bathyra's Lair"), "005_Bathyras_Lair.bthy");
    EXPECT_EQ (presetbank::presetFileName (12, "Riptide"), "012_Riptide.bthy");
    EXPECT_EQ (presetbank::presetFileName (250, "Endless Maelstrom"), "250_Endless_Maelstrom.bthy");
    // A hyphen is dropped without a replacement, while digits are kept and the space becomes an
    // underscore.
    EXPECT_EQ (presetbank::presetFileName (7, "Under-Ice 2"), "007_UnderIce_2.bthy");

    EXPECT_EQ (presetbank::formatHundredths (0), "0.00");
    EXPECT_EQ (presetbank::formatHundredths (5), "0.05");
    // With a whole part of zero the sign is easily lost in formatting, so a small negative number
    // is checked beside the larger one.
    EXPECT_EQ (presetbank::formatHundredths (-5), "-0.05");
    EXPECT_EQ (presetbank::formatHundredths (-3000), "-30.00");
    EXPECT_EQ (presetbank::formatHundredths (10000), "100.00");
    EXPECT_EQ (presetbank::formatHundredths (299), "2.99");
}

TEST (PresetBankLibrary, UnknownWordsStillGiveValuesInsideTheTable)
{
    // Covers the empty name, names made wholly of unlisted words, known and unknown words mixed in
    // either order, and one word repeated.
    const char* names[] = { "", "Unheard", "Plain Name", "Shallow Unknown", "Unknown Maelstrom", "Deep Deep Deep" };
    for (const char* name : names)
        for (std::uint32_t variation = 0; variation < 4; ++variation)
        {
            SCOPED_TRACE (std::string ("\"") + name + "\" variation " + std::to_string (variation));
            // Runs the whole path from name to design to text and back through the strict reader,
            // so the format and the ranges are both checked for names outside the bank.
            const auto document = presetbank::presetDocument (presetbank::designPreset (name, variation));
            Values values {};
            ASSERT_EQ (parseDocument (document, values), "");
            expectInsideTable (values);
        }
}

TEST (PresetDesign, NamesShapeTheSound)
{
    const auto& bank = committedBank();
    ASSERT_EQ (bank.size(), 250u);
    for (const auto& p : bank)
        ASSERT_TRUE (p.parsed) << p.fileName;

    // Sorts one column and averages the two middle values, which are v[124] and v[125] for 250
    // presets; 7200 and 7300 would give 7250.0. The formula relies on an even count that is not
    // zero, which the size assertion above guarantees.
    const auto median = [&] (const char* column) {
        std::vector<int> v;
        for (const auto& p : bank)
            v.push_back (p.values[static_cast<std::size_t> (columnIndex (column))]);
        std::sort (v.begin(), v.end());
        return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
    };
    const auto value = [] (const Preset& p, const char* column) {
        return p.values[static_cast<std::size_t> (columnIndex (column))];
    };
    // The comparison is strict, so a preset that sits exactly on the median counts as neither
    // above nor below.
    const auto above = [&] (const Preset& p, const char* column) { return value (p, column) > median (column); };
    const auto below = [&] (const Preset& p, const char* column) { return value (p, column) < median (column); };

    // Matches whole words split at white space, with case. A longer form therefore does not match
    // its stem, which is why both Cavern and Cavernous are listed.
    const auto hasWord = [] (const std::string& name, const std::set<std::string>& words) {
        std::istringstream in (name);
        for (std::string w; in >> w;)
            if (words.count (w) != 0)
                return true;
        return false;
    };

    // The hand-voiced rows are taken as they are, whatever their words suggest.
    const std::set<std::string> handVoiced { "001", "002", "005", "008", "138", "168", "250" };

    struct Rule
    {
        const char* what;
        std::set<std::string> words;
        // When set, the hand-voiced rows are passed over. Preset 250 carries the word Maelstrom
        // but has an lfoRate of just 0.06, so it is not measured against the rule for rough water.
        bool designedOnly;
        // Judges one preset. The lambdas capture the local helpers by reference, so a rule must
        // not outlive this test body.
        std::function<bool (const Preset&)> holds;
    };

    const Rule rules[] = {
        { "deep water sits below the bank's median cutoff",
          { "Deep", "Abyssal", "Abyss", "Trench", "Bottomless", "Fathomless", "Depths", "Nadir" }, false,
          [&] (const Preset& p) { return above (p, "depth"); } },
        { "shallow water is brighter, higher-tuned and lighter",
          { "Shallow", "Surface" }, false,
          [&] (const Preset& p) { return below (p, "depth") && above (p, "tone") && value (p, "wavesMode") >= 2; } },
        { "rough water moves fast and feeds back",
          { "Turbulent", "Stormy", "Maelstrom", "Riptide", "Whirlpool", "Vortex" }, true,
          [&] (const Preset& p) {
              return above (p, "wavesRate") && above (p, "lfoRate") && above (p, "wavesFeedback");
          } },
        { "sleepy names move slowly",
          { "Slow", "Still", "Slumber", "Lullaby" }, false,
          [&] (const Preset& p) { return below (p, "wavesRate") && below (p, "lfoRate"); } },
        { "big rooms are long and pre-delayed",
          { "Cathedral", "Halls", "Chamber", "Cavern", "Cavernous" }, false,
          [&] (const Preset& p) { return value (p, "spaceMode") >= 3 && above (p, "preDelay"); } },
        { "ice is bright, resonant and undamped",
          { "Icy", "Ice", "Frozen", "Glacial", "Crystal" }, false,
          [&] (const Preset& p) { return above (p, "tone") && above (p, "resonance") && below (p, "damp"); } },
        { "hushed names blend in some dry signal",
          { "Gentle", "Whisper", "Whispering", "Breath" }, false,
          [&] (const Preset& p) { return value (p, "mix") < 10000; } },
    };

    for (const auto& rule : rules)
    {
        SCOPED_TRACE (rule.what);
        int matched = 0;
        for (const auto& p : bank)
        {
            if (! hasWord (p.name, rule.words) || (rule.designedOnly && handVoiced.count (p.fileName.substr (0, 3)) != 0))
                continue;
            ++matched;
            EXPECT_TRUE (rule.holds (p)) << p.fileName;
        }
        // A rule whose words match no preset would otherwise pass without having checked anything.
        EXPECT_GT (matched, 0) << "no preset carries these words";
    }
}
