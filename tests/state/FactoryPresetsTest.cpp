// The embedded bank as the plug-in sees it: finding files, the numbered list, reading documents
// and applying them to the parameters.
#include "StateOwner.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{
// Comes from the build, so the tests that compare with files on disk need the source tree in place
// at run time.
const juce::File sourceRoot { BATHYRA_SOURCE_DIR };

// The file name the bank's naming rule gives a preset: number, underscore, the name with spaces
// turned into underscores and everything but letters and digits dropped.
juce::String fileNameFor (int number, const juce::String& name)
{
    // Number 5 with "Bathyra's Lair" gives 005_Bathyras_Lair.bthy: the space becomes an underscore
    // first, then the apostrophe is dropped.
    juce::String cleaned;
    for (auto c : name.replaceCharacter (' ', '_'))
        if (c == '_' || juce::CharacterFunctions::isLetterOrDigit (c))
            cleaned += juce::String::charToString (c);
    return juce::String (number).paddedLeft ('0', 3) + "_" + cleaned + ".bthy";
}

juce::String embeddedText (const juce::String& fileName)
{
    // The size goes along because the embedded bytes need not end with a zero after this file.
    const auto file = findEmbeddedResource (fileName);
    return juce::String::fromUTF8 (file.data, file.size);
}

// A stand-in for the generated resource tables.
struct FakeResources
{
    // Static because the resource table takes a plain function pointer, which can't carry an
    // object. The keys are resource names, not file names, and a test has to fill the map before
    // it uses the table.
    static inline std::map<juce::String, juce::String> contents;

    static const char* get (const char* resourceName, int& size)
    {
        const auto it = contents.find (resourceName);
        if (it == contents.end())
        {
            size = 0;
            return nullptr;
        }
        // Counts UTF-8 bytes without the terminating zero, so an empty entry yields a valid
        // pointer with size 0, unlike an unknown name, which yields a null pointer.
        size = (int) it->second.getNumBytesAsUTF8();
        // Points into the string held by the map, so it stays usable only until contents is
        // assigned again or the entry changes.
        return it->second.toRawUTF8();
    }
};

// Reads the value in the parameter's own units, such as 0 to 100 for mix, not the normalised 0 to
// 1. The id must exist, since JUCE returns a null pointer for an unknown one.
float valueOf (StateOwner& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void apply (StateOwner& processor, const juce::String& xml)
{
    // Goes straight to the framework's parser, without the bounds check. Malformed text would give
    // a null document, which changes no parameter, so the XML passed here must be well formed.
    applyPresetXml (processor.parameters, juce::parseXML (xml));
}
} // namespace

TEST (FactoryPresetList, ShippedIndexGives250NumberedEntriesMatchingTheirFiles)
{
    const auto presets = loadFactoryPresetList();
    // Ends the test on a wrong count, because the fixed indexes below reach up to 249.
    ASSERT_EQ (presets.size(), 250u);

    EXPECT_EQ (presets[0].displayName, "001 - Abyssal Drift");
    EXPECT_EQ (presets[4].displayName, "005 - Bathyra's Lair");
    EXPECT_EQ (presets[4].fileName, "005_Bathyras_Lair.bthy");
    EXPECT_EQ (presets[249].displayName, "250 - Endless Maelstrom");
    EXPECT_EQ (presets[249].fileName, "250_Endless_Maelstrom.bthy");

    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE (presets[i].displayName);
        // Cuts at the first separator only, so a name that contains " - " itself would stay whole.
        const auto name = presets[i].displayName.fromFirstOccurrenceOf (" - ", false, false);
        EXPECT_EQ (presets[i].displayName, juce::String ((int) i + 1).paddedLeft ('0', 3) + " - " + name);
        EXPECT_EQ (presets[i].fileName, fileNameFor ((int) i + 1, name));
        // Shows that each listed file is embedded under that very name and parses as a preset.
        EXPECT_NE (readPresetDocument (findEmbeddedResource (presets[i].fileName)), nullptr);
    }
}

TEST (FactoryPresetList, EmbeddedFilesAreTheIndexThenTheDocumentsInListOrder)
{
    const auto table = getEmbeddedResources();
    const auto presets = loadFactoryPresetList();

    juce::StringArray files;
    for (int i = 0; i < table.count; ++i)
        files.add (table.originalFilenames[i]);

    // The editor's font, when present, comes before everything else.
    const int first = files.indexOf ("presets.json");
    ASSERT_GE (first, 0);
    // Leaves no room for strays: with one file ahead of the index, first is 1 and the table must
    // hold 1 + 1 + 250 = 252 files.
    ASSERT_EQ (files.size(), first + 1 + (int) presets.size());
    for (int i = 0; i < first; ++i)
        EXPECT_FALSE (files[i].endsWith (".bthy"));
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (files[first + 1 + (int) i], presets[i].fileName);
}

TEST (FactoryPresetList, EmbeddedFilesAreFoundByTheirExactNameAndHoldTheCommittedBytes)
{
    // The index plus the first and last preset, so both ends of the bank are compared with the
    // disk.
    const struct
    {
        const char* name;
        const char* onDisk;
    } found[] = {
        { "presets.json", "resources/presets.json" },
        { "001_Abyssal_Drift.bthy", "resources/presets/001_Abyssal_Drift.bthy" },
        { "250_Endless_Maelstrom.bthy", "resources/presets/250_Endless_Maelstrom.bthy" },
    };
    for (const auto& c : found)
    {
        SCOPED_TRACE (c.name);
        const auto file = findEmbeddedResource (c.name);
        juce::MemoryBlock committed;
        ASSERT_TRUE (sourceRoot.getChildFile (c.onDisk).loadFileAsData (committed));
        ASSERT_NE (file.data, nullptr);
        // Must hold before the memcmp, which would otherwise read past the end of the shorter
        // buffer.
        ASSERT_EQ ((size_t) file.size, committed.getSize());
        EXPECT_EQ (std::memcmp (file.data, committed.getData(), committed.getSize()), 0);
    }

    // Near misses: wrong case, a trailing space, and the underscore form that generated resource
    // names use. A lookup that ignored case or trimmed its input would find some of them.
    for (const char* name : { "Presets.json", "PRESETS.JSON", "presets.json ", "presets_json", "", "001_abyssal_drift.bthy",
                              "missing.bthy" })
    {
        SCOPED_TRACE (name);
        const auto file = findEmbeddedResource (name);
        EXPECT_EQ (file.data, nullptr);
        EXPECT_EQ (file.size, 0);
    }
}

TEST (FactoryPresetList, LookupTakesTheFirstMatchAndAMissingOrEmptyIndexGivesNoList)
{
    // Two different indexes, so the entry that comes back tells which resource was read.
    FakeResources::contents = { { "first", R"([{"index":0,"name":"One","filename":"a.bthy"}])" },
                                { "second", R"([{"index":0,"name":"Two","filename":"b.bthy"}])" },
                                { "empty", "" } };
    const char* names[] = { "first", "second", "empty" };

    // Runs parallel to names: position i gives the file name of the resource names[i]. The index
    // name stands at positions 0 and 1, and the search has to stop at 0, which yields "One" and
    // not "Two".
    const char* duplicated[] = { "presets.json", "presets.json", "other" };
    const EmbeddedResourceTable twice { names, duplicated, 3, &FakeResources::get };
    const auto list = loadFactoryPresetList (twice);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].displayName, "001 - One");

    // The resources hold valid index text, but none goes by the name presets.json, so the contents
    // are not searched as a substitute.
    const char* withoutIndex[] = { "a.bthy", "b.bthy", "c.bthy" };
    EXPECT_TRUE (loadFactoryPresetList ({ names, withoutIndex, 3, &FakeResources::get }).empty());

    // Puts the index name at position 2, the resource of zero length. The getter returns a
    // non-null pointer for it, yet the lookup must report it as missing.
    const char* emptyIndex[] = { "x", "y", "presets.json" };
    const EmbeddedResourceTable empty { names, emptyIndex, 3, &FakeResources::get };
    EXPECT_EQ (findEmbeddedResource ("presets.json", empty).data, nullptr);
    EXPECT_TRUE (loadFactoryPresetList (empty).empty());

    EXPECT_TRUE (loadFactoryPresetList (EmbeddedResourceTable {}).empty());
}

TEST (FactoryPresetList, UnusableIndexTextGivesAnEmptyList)
{
    // Some of these are valid JSON of the wrong shape: a bare object with usable fields is no
    // list, "[]" in quotes is a string, and the last array holds no object with a name and a file.
    for (const char* text : { "", "not json at all", "{\"name\":\"A\",\"filename\":\"a.bthy\"}", "[", "42", "\"[]\"",
                              "[1, \"two\", null, []]" })
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (parsePresetIndex (text).empty());
    }
}

// The real index nests two deep with three members per object; far beyond that the framework's
// reader would overflow the stack (nesting) or take quadratic time (members), so it is refused.
TEST (FactoryPresetList, IndexBeyondItsBoundsGivesAnEmptyList)
{
    // Builds an index with one usable entry, whose object has the given number of members and
    // whose nesting reaches the given depth. All three arguments can grow independently, so each
    // bound is tested alone.
    auto index = [] (int members, int depth, int padding) {
        juce::MemoryOutputStream entry;
        entry << "[{\"name\":\"A\",\"filename\":\"a.bthy\"";
        // Starts at 3 because name, filename and deep are members already: for 64 it adds m3 to
        // m63, which is 61 more.
        for (int i = 3; i < members; ++i)
            entry << ",\"m" << i << "\":0";
        // The outer array and the object are two levels, so a depth of 8 needs six more brackets.
        entry << ",\"deep\":" << juce::String::repeatedString ("[", depth - 2) << juce::String::repeatedString ("]", depth - 2) << "}";
        // The spaces go in before the closing bracket, inside the array, so trimming the ends of
        // the text would not shorten it.
        return entry.toString() + juce::String::repeatedString (" ", padding) + "]";
    };

    // Pairs that straddle each bound: 64 and 65 members, 8 and 9 levels, and a size on each side
    // of 1 MiB. The entry itself takes 44 bytes, so a padding of 80 less than 1 MiB ends 36 bytes
    // short of it.
    const struct
    {
        const char* name;
        juce::String text;
        bool listed;
    } cases[] = {
        { "64 members, 8 deep", index (64, 8, 0), true },
        { "65 members", index (65, 8, 0), false },
        { "100,000 members", index (100000, 8, 0), false },
        { "9 deep", index (64, 9, 0), false },
        { "50,000 deep", index (3, 50000, 0), false },
        { "just under 1 MiB", index (3, 3, (1 << 20) - 80), true },
        { "over 1 MiB", index (3, 3, 1 << 20), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parsePresetIndex (c.text).size(), c.listed ? 1u : 0u);
    }
}

TEST (FactoryPresetList, EntriesWithoutANameOrFileAreSkippedWithoutTakingANumber)
{
    auto index = juce::JSON::parse (embeddedText ("presets.json"));
    ASSERT_TRUE (index.isArray());
    // Changes the parsed index in place, as the var only refers to a shared object. The third
    // preset now has an empty file name.
    index[2].getDynamicObject()->setProperty ("filename", "");

    const auto list = parsePresetIndex (juce::JSON::toString (index));
    ASSERT_EQ (list.size(), 249u);
    EXPECT_EQ (list[1].displayName, "002 - Shallow Current");
    for (size_t i = 2; i < list.size(); ++i)
    {
        SCOPED_TRACE (list[i].fileName);
        // The display numbers close up while the file names keep theirs: the file starting with
        // 004 is now listed as 003.
        EXPECT_EQ (list[i].displayName.substring (0, 3).getIntValue(), list[i].fileName.substring (0, 3).getIntValue() - 1);
    }

    // Only the first and last entries are complete. Numbers count accepted entries, so B becomes
    // 002 despite four rejects before it and its own index of 99.
    const auto mixed = parsePresetIndex (R"([
        {"name": "A", "filename": "a.bthy"},
        {"filename": "nameless.bthy"},
        {"name": "No File"},
        {"name": "", "filename": "empty.bthy"},
        7,
        {"name": "B", "filename": "b.bthy", "index": 99}
    ])");
    ASSERT_EQ (mixed.size(), 2u);
    EXPECT_EQ (mixed[0].displayName, "001 - A");
    EXPECT_EQ (mixed[1].displayName, "002 - B");
    EXPECT_EQ (mixed[1].fileName, "b.bthy");
}

TEST (FactoryPresetList, NamesLoseALeadingNumberAndSeparator)
{
    // Exactly three leading digits go, along with any separators behind them, so "1234" keeps its
    // 4. A name that would end up empty stays as it was, and so does one with fewer than three
    // digits. Accented letters are not digits, however many bytes they take.
    const struct
    {
        const char* name;
        const char* cleaned;
    } cases[] = {
        { "007 Tide", "Tide" },
        { "123-Wave", "Wave" },
        { "123 \xe2\x80\x93 Wave", "Wave" },        // en dash
        { "123\xe2\x80\x94Wave", "Wave" },          // em dash
        { "123. - Wave", "Wave" },
        { "1234", "4" },
        { "123", "123" },
        { "12AB", "12AB" },
        { "- Wave", "- Wave" },
        { "Wave 123", "Wave 123" },
        { "\xc3\xa9\xc3\xa9\xc3\xa9 Wave", "\xc3\xa9\xc3\xa9\xc3\xa9 Wave" }, // three characters, six bytes
        { "12\xc3\xa9 Wave", "12\xc3\xa9 Wave" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both sides are decoded explicitly, because a juce::String built from a plain char
        // pointer expects ASCII.
        EXPECT_EQ (cleanPresetName (juce::String::fromUTF8 (c.name)), juce::String::fromUTF8 (c.cleaned));
    }

    // Cleaning comes before numbering, so the entry gets its own number 001 in place of the 042 in
    // the index.
    const auto list = parsePresetIndex (R"([{"name": "042 - Tide", "filename": "t.bthy"}])");
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].displayName, "001 - Tide");
}

TEST (FactoryPresetList, NumbersFromOneThousandKeepAllTheirDigits)
{
    juce::Array<juce::var> entries;
    for (int i = 0; i < 1001; ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", "P" + juce::String (i));
        entry->setProperty ("filename", "p" + juce::String (i) + ".bthy");
        // The var takes over the new object by reference count, so nothing has to delete it.
        entries.add (juce::var (entry));
    }
    const auto list = parsePresetIndex (juce::JSON::toString (juce::var (entries)));
    ASSERT_EQ (list.size(), 1001u);
    EXPECT_EQ (list[8].displayName, "009 - P8");
    EXPECT_EQ (list[998].displayName, "999 - P998");
    // Three digits are a minimum width, not a fixed one: entry 999, counted from zero, is number
    // 1000 and must not be cut.
    EXPECT_EQ (list[999].displayName, "1000 - P999");
    EXPECT_EQ (list[1000].displayName, "1001 - P1000");
}

TEST (PresetDocumentReading, OnlyAnExactParametersRootIsAccepted)
{
    // An XML declaration, Windows line ends and white space around the root are all fine.
    EXPECT_NE (parsePresetDocument ("<?xml version='1.0' encoding='UTF-8'?>\r\n<PARAMETERS mix=\"50.00\" />\r\n"), nullptr);
    EXPECT_NE (parsePresetDocument ("<PARAMETERS><PARAM id=\"mix\" value=\"1\"/></PARAMETERS>"), nullptr);

    // Cut off inside the root tag: the framework's parser would give back the part it read.
    for (const char* text : { "", "<PARAMETERS mix=\"50\"", "<PARAMETERS mix=\"50\" wet=\"", "<parameters mix=\"50\"/>", "<Parameters/>", "<PRESET mix=\"50\"/>",
                              "plain text", "<PARAMETERS><PARAM id=\"mix\" value=\"1\"/>", "<PARAMETERS mix=\"50\" /" })
    {
        SCOPED_TRACE (text);
        // Refusal means a null pointer. The root's name is compared with its case, so parameters
        // and Parameters fail although their XML is well formed.
        EXPECT_EQ (parsePresetDocument (text), nullptr);
    }

    // An empty resource and a file that does not exist both end as a null document, so callers
    // need only one check.
    EXPECT_EQ (readPresetDocument ({}), nullptr);
    EXPECT_EQ (readPresetFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-preset.bthy")),
               nullptr);
}

TEST (PresetDocumentReading, EmbeddedDocumentIsReadFromExactlyItsBytes)
{
    // Generated resource data runs on into the next file, so the size is what ends a document.
    const char bytes[] = "<PARAMETERS mix=\"20\" wet=\"30\"/>";
    // Byte 20 is the closing quote of mix="20", so the document ends inside the root tag. It must
    // be refused although the rest follows directly in memory.
    EXPECT_EQ (readPresetDocument ({ bytes, 20 }), nullptr);
    // sizeof counts the terminating zero of the literal, which is not part of the document.
    const auto whole = readPresetDocument ({ bytes, (int) sizeof (bytes) - 1 });
    ASSERT_NE (whole, nullptr);
    // wet is the last attribute, so its value shows that the text was read to its end.
    EXPECT_EQ (whole->getIntAttribute ("wet"), 30);
}

// GoogleTest builds a new fixture for each test, so every one starts from a processor with
// untouched parameters.
class ApplyPreset : public ::testing::Test
{
protected:
    StateOwner processor;
};

TEST_F (ApplyPreset, AttributeAndParamFormsSetTheSameValues)
{
    // The hand-voiced row "005 Bathyra's Lair".
    const std::map<juce::String, float> lair {
        { "on", 1.0f },         { "input", 0.0f },       { "mix", 100.0f },      { "output", 0.0f },
        { "wavesMode", 0.0f },  { "wavesRate", 0.4f },   { "wavesDepth", 65.0f }, { "wavesFeedback", 70.0f },
        { "wavesSpread", 55.0f }, { "depth", 75.0f },    { "resonance", 50.0f }, { "slope", 2.0f },
        { "lfoShape", 4.0f },   { "lfoRate", 0.3f },     { "lfoDepth", 65.0f },  { "spaceMode", 4.0f },
        { "preDelay", 50.0f },  { "damp", 70.0f },       { "tone", -40.0f },     { "wet", 55.0f },
    };

    // Writes the same values as PARAM children, so one table checks both forms.
    juce::String paramForm ("<PARAMETERS>");
    for (const auto& [id, value] : lair)
        paramForm << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    paramForm << "</PARAMETERS>";

    StateOwner fromParams;
    apply (fromParams, paramForm);
    // Takes the path of a real factory preset, from the lookup by file name through the reader to
    // the parameters.
    applyPresetXml (processor.parameters, readPresetDocument (findEmbeddedResource ("005_Bathyras_Lair.bthy")));

    for (const auto& [id, value] : lair)
    {
        SCOPED_TRACE (id);
        EXPECT_NEAR (valueOf (processor, id.toRawUTF8()), value, 1e-4f);
        EXPECT_NEAR (valueOf (fromParams, id.toRawUTF8()), value, 1e-4f);
    }
}

TEST_F (ApplyPreset, ValuesSnapToStepsAndEndAtTheRangeEnds)
{
    // Values between steps snap: 2.6 becomes mode 3, 0.12345 becomes 0.123, and 0.2 turns the
    // switch off. Values out of range stop at the nearer end, and so do infinite ones: 1e999 is
    // too large for any float and lands on 100, -inf on 0.
    apply (processor, "<PARAMETERS wavesMode=\"2.6\" mix=\"150.00\" tone=\"-500\" preDelay=\"-3\" slope=\"7\" "
                      "lfoRate=\"0.12345\" depth=\"33.333\" wet=\"1e999\" resonance=\"-inf\" on=\"0.2\" />");

    const struct
    {
        const char* id;
        float expected;
    } cases[] = {
        { "wavesMode", 3.0f }, { "mix", 100.0f }, { "tone", -100.0f }, { "preDelay", 0.0f }, { "slope", 2.0f },
        { "lfoRate", 0.123f }, { "depth", 33.33f }, { "wet", 100.0f }, { "resonance", 0.0f }, { "on", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_NEAR (valueOf (processor, c.id), c.expected, 1e-4f);
    }
}

TEST_F (ApplyPreset, TextThatIsNotANumberReadsAsZero)
{
    // "nan" is the case that matters most: it has to read as 0 and must not become a NaN that goes
    // on to the parameter.
    apply (processor, "<PARAMETERS tone=\"loud\" damp=\"nan\" wavesDepth=\"\" mix=\"12abc\" />");
    EXPECT_EQ (valueOf (processor, "tone"), 0.0f);
    EXPECT_EQ (valueOf (processor, "damp"), 0.0f);
    EXPECT_EQ (valueOf (processor, "wavesDepth"), 0.0f);
    EXPECT_NEAR (valueOf (processor, "mix"), 12.0f, 1e-4f); // the leading number counts
    // Looks at every parameter, not just the four named, because one that is not finite would
    // spread into whatever is calculated from it.
    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue()));
}

TEST_F (ApplyPreset, UnknownNamesOtherChildrenAndPresetFieldsAreIgnored)
{
    // Moves depth away from its default, so the second document shows whether a parameter it
    // doesn't name is kept or reset.
    apply (processor, "<PARAMETERS depth=\"40\" />");
    // The decoys differ from valid entries in one point each: MIX and the lower-case param in
    // case, PARAMX by an extra letter, and two PARAM children by an unknown id or none. The valid
    // damp entry comes last, so skipping the others must not end the loop.
    apply (processor, "<PARAMETERS presetIndex=\"7\" presetName=\"Elsewhere\" bogus=\"3\" MIX=\"5\" mix=\"42\">"
                      "<PARAM id=\"nothing\" value=\"9\"/>"
                      "<PARAM value=\"9\"/>"
                      "<param id=\"wet\" value=\"9\"/>"
                      "<PARAMX id=\"wet\" value=\"9\"/>"
                      "<MIDI_MAPPINGS><MAP cc=\"1\" ch=\"1\" param=\"mix\"/></MIDI_MAPPINGS>"
                      "<PARAM id=\"damp\" value=\"61\"/>"
                      "</PARAMETERS>");

    EXPECT_NEAR (valueOf (processor, "mix"), 42.0f, 1e-4f);
    EXPECT_NEAR (valueOf (processor, "damp"), 61.0f, 1e-4f);
    EXPECT_NEAR (valueOf (processor, "depth"), 40.0f, 1e-4f); // not named, so kept
    EXPECT_NEAR (valueOf (processor, "wet"), 35.0f, 1e-4f);   // the default
    // The preset's own fields and MIDI mappings must not leak into the saved state, which belongs
    // to the plug-in and not to the preset.
    EXPECT_FALSE (processor.parameters.state.hasProperty ("presetIndex"));
    EXPECT_FALSE (processor.parameters.state.hasProperty ("presetName"));
    EXPECT_FALSE (processor.parameters.state.getChildWithName ("MIDI_MAPPINGS").isValid());
    EXPECT_TRUE (processor.midiLearnManager.getMappings().empty());

    // A document that could not be read arrives as a null pointer and leaves all values as they
    // are.
    applyPresetXml (processor.parameters, nullptr);
    EXPECT_NEAR (valueOf (processor, "mix"), 42.0f, 1e-4f);
}

TEST_F (ApplyPreset, ParamChildrenComeAfterAttributes)
{
    // The last value written wins. The attribute sets mix to 20, then its child raises it to 60;
    // the two tone children apply in document order, so 15 replaces -10.
    apply (processor, "<PARAMETERS mix=\"20\"><PARAM id=\"mix\" value=\"60\"/><PARAM id=\"tone\" value=\"-10\"/>"
                      "<PARAM id=\"tone\" value=\"15\"/></PARAMETERS>");
    EXPECT_NEAR (valueOf (processor, "mix"), 60.0f, 1e-4f);
    EXPECT_NEAR (valueOf (processor, "tone"), 15.0f, 1e-4f);
}
