// The plug-in state block as hosts see it: what getStateInformation writes, what
// setStateInformation accepts, and what survives a restore.
#include "support/CraftedXml.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay outside the anonymous
// namespace below. With it, a failed comparison of mapping lists prints each entry readably
// instead of as raw bytes.
static void PrintTo (const MidiMapping& m, std::ostream* os)
{
    *os << "{cc " << m.controllerNumber << ", ch " << m.channel << ", \"" << m.parameterID.toStdString() << "\"}";
}

namespace
{
// Written as a little-endian int this gives the bytes 56 43 32 21, which the first test checks one
// by one.
constexpr juce::uint32 stateMagic = 0x21324356;

juce::MemoryBlock saveState (CNBathyraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Passes the block's true size. Cases that need a size contradicting the data call
// setStateInformation directly.
void restoreState (CNBathyraAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Uses the framework's own reader, so a null result means the block was not readable as JUCE's
// binary XML. Callers assert on that before using the document.
std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Header, text and terminator written by hand, so the reader is checked against the layout
// rather than against the framework's own writer.
juce::MemoryBlock makeBlock (juce::uint32 magic, juce::int32 lengthField, const juce::String& text, bool terminator = true)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (terminator)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// The well-formed variant. Its length counts the terminator, while the framework's writer leaves
// it out: for 20 bytes of text this writes 21 and getStateInformation writes 20. Both have to be
// accepted.
juce::MemoryBlock makeBlock (const juce::String& text)
{
    return makeBlock (stateMagic, (juce::int32) text.getNumBytesAsUTF8() + 1, text);
}

juce::String oneLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine());
}

// Makes a mapping the way a user does: learn, touch the controller, click the control.
void learn (CNBathyraAudioProcessor& processor, int channel, int controller, const char* parameterID)
{
    auto& manager = processor.midiLearnManager;
    manager.startLearning();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 0);
    manager.processMidi (midi);
    manager.timerCallback();
    ASSERT_EQ (manager.getLearnState(), LearnState::waitingForParameter);
    manager.assignLearnedController (parameterID);
    manager.stopLearning();
}

// A controller message as the audio thread sees it, then the timer tick that applies it.
void sendController (CNBathyraAudioProcessor& processor, int channel, int controller, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
    processor.midiLearnManager.processMidi (midi);
    processor.midiLearnManager.timerCallback();
}

// Normalised, 0 to 1, unlike allValues and defaultOf, which use the parameter's own units. Results
// of the two kinds must not be compared with each other.
float valueOf (CNBathyraAudioProcessor& processor, const char* id)
{
    return processor.parameters.getParameter (id)->getValue();
}

// In each parameter's own units, as the tree stores them.
std::vector<float> allValues (CNBathyraAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* id : allParameterIds)
        values.push_back (processor.parameters.getRawParameterValue (id)->load());
    return values;
}

// getDefaultValue is normalised, so it is converted here to match what getRawParameterValue
// returns.
float defaultOf (CNBathyraAudioProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

// Moves every parameter well away from its default.
void moveEveryParameter (CNBathyraAudioProcessor& processor)
{
    for (auto* id : allParameterIds)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f);
        ASSERT_NE (processor.parameters.getRawParameterValue (id)->load(), defaultOf (processor, id)) << id;
    }
}

// The index is a plain property of the state tree, not a parameter, so it is written under the
// lock of pluginState. The null argument means no undo manager records the change.
void setPresetIndex (CNBathyraAudioProcessor& processor, int index)
{
    const juce::ScopedLock lock (processor.pluginState.getLock());
    processor.parameters.state.setProperty ("presetIndex", index, nullptr);
}

// Gives a void var when the property is absent, which keeps "no index" apart from an index of 0.
juce::var presetIndexOf (CNBathyraAudioProcessor& processor)
{
    const juce::ScopedLock lock (processor.pluginState.getLock());
    return processor.parameters.state.getProperty ("presetIndex");
}

// Reads the XML directly instead of through the plug-in, so saved mappings are checked
// independently of the restoring code. A missing cc or ch shows up as -1, and a missing element
// gives an empty list.
std::vector<MidiMapping> mappingsIn (const juce::XmlElement& document)
{
    std::vector<MidiMapping> result;
    if (auto* element = document.getChildByName ("MIDI_MAPPINGS"))
        for (auto* map : element->getChildIterator())
            result.push_back ({ map->getIntAttribute ("cc", -1), map->getIntAttribute ("ch", -1), map->getStringAttribute ("param") });
    return result;
}
} // namespace

TEST (StateBlock, FreshInstanceWritesTheFrameworkLayoutWithEveryParameterAndEmptyMappings)
{
    CNBathyraAudioProcessor fresh;
    const auto block = saveState (fresh);
    const auto size = block.getSize();
    // 9 is the fixed overhead: 8 bytes of header and 1 terminator. Without this check, size - 9
    // and the reads below could go out of bounds.
    ASSERT_GT (size, 9u);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.upToFirstOccurrenceOf ("?>", false, false).containsIgnoreCase ("UTF-8")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "the document is written on one line";
    // String::fromUTF8 stops at a zero byte, so an embedded zero would make the string shorter
    // than the length field says.
    EXPECT_EQ (text.getNumBytesAsUTF8(), (int) length) << "no zero byte inside the text";

    const auto document = juce::parseXML (text);
    ASSERT_NE (document, nullptr);
    EXPECT_TRUE (document->hasTagName ("PARAMETERS"));
    EXPECT_FALSE (document->hasAttribute ("presetIndex"));

    // A set hides duplicates, so it proves only that each id is present. A parameter written twice
    // is caught by the child count at the end, which allows one PARAM per id plus the mappings
    // element.
    std::set<juce::String> ids;
    for (auto* param : document->getChildWithTagNameIterator ("PARAM"))
        ids.insert (param->getStringAttribute ("id"));
    EXPECT_EQ (ids.size(), allParameterIds.size());
    for (auto* id : allParameterIds)
        EXPECT_EQ (ids.count (id), 1u) << id;

    auto* last = document->getChildElement (document->getNumChildElements() - 1);
    ASSERT_NE (last, nullptr);
    EXPECT_TRUE (last->hasTagName ("MIDI_MAPPINGS"));
    EXPECT_EQ (last->getNumChildElements(), 0);
    EXPECT_EQ (document->getNumChildElements(), (int) allParameterIds.size() + 1);
}

// Source and target start from different values, so a restore that did nothing could not pass. The
// second restore goes the other way, from edited values to defaults.
TEST (StateBlock, EveryParameterComesBackInAnotherInstance)
{
    CNBathyraAudioProcessor source, target, fresh;
    moveEveryParameter (source);
    moveEveryParameter (target);
    // Something else than the source, so that each value is seen to change.
    for (auto* id : allParameterIds)
        target.parameters.getParameter (id)->setValueNotifyingHost (0.5f);

    restoreState (target, saveState (source));
    // Exact float equality is intended: writing a value as text and reading it back must not
    // change it.
    EXPECT_EQ (allValues (target), allValues (source));

    // A fresh instance's block brings the defaults back.
    restoreState (target, saveState (fresh));
    for (auto* id : allParameterIds)
        EXPECT_EQ (target.parameters.getRawParameterValue (id)->load(), defaultOf (target, id)) << id;
}

TEST (StateBlock, PresetIndexTravelsInTheRootAndLeavesWithADocumentWithoutIt)
{
    CNBathyraAudioProcessor source, target, fresh;
    setPresetIndex (source, 12);

    const auto block = saveState (source);
    const auto document = documentOf (block);
    ASSERT_NE (document, nullptr);
    // The fallback of -99 makes a missing attribute fail differently from a wrong index.
    EXPECT_EQ (document->getIntAttribute ("presetIndex", -99), 12);

    restoreState (target, block);
    // juce::var compares a number and its text form as equal, so this holds whether the index
    // comes back from XML as an int or as the string "12".
    EXPECT_EQ (presetIndexOf (target), juce::var (12));

    // The restored document replaces the tree: a state without the index leaves none.
    restoreState (target, saveState (fresh));
    EXPECT_TRUE (presetIndexOf (target).isVoid());
}

// Two mappings share controller 20 on different channels, so a lookup by controller number alone
// would fail here. The third uses the top of both ranges, channel 16 and controller 127.
TEST (StateBlock, MappingsAreSavedInOrderAndDriveTheirParametersAfterARestore)
{
    CNBathyraAudioProcessor source, target;
    learn (source, 1, 20, ParameterIDs::mix);
    learn (source, 2, 20, ParameterIDs::tone);
    learn (source, 16, 127, ParameterIDs::depth);
    // The fields are controller, channel, parameter, so learn (source, 1, 20, mix) appears here as
    // { 20, 1, "mix" }.
    const std::vector<MidiMapping> expected { { 20, 1, "mix" }, { 20, 2, "tone" }, { 127, 16, "depth" } };

    const auto block = saveState (source);
    const auto document = documentOf (block);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (mappingsIn (*document), expected);
    EXPECT_TRUE (document->getChildElement (document->getNumChildElements() - 1)->hasTagName ("MIDI_MAPPINGS"));

    restoreState (target, block);
    EXPECT_EQ (target.midiLearnManager.getMappings(), expected);

    const float mixBefore = valueOf (target, ParameterIDs::mix);
    sendController (target, 2, 20, 127);
    EXPECT_EQ (valueOf (target, ParameterIDs::tone), 1.0f);
    EXPECT_EQ (valueOf (target, ParameterIDs::mix), mixBefore) << "channel 2 is not channel 1";
    sendController (target, 1, 20, 0);
    EXPECT_EQ (valueOf (target, ParameterIDs::mix), 0.0f);
    sendController (target, 16, 127, 64);
    auto* depth = target.parameters.getParameter (ParameterIDs::depth);
    // Converting to the parameter's units and back applies its step. 64/127 is about 0.504; on a
    // range of 0 to 100 in steps of 1, for example, that would become 50 and then 0.5.
    EXPECT_FLOAT_EQ (valueOf (target, ParameterIDs::depth), depth->convertTo0to1 (depth->convertFrom0to1 (64.0f / 127.0f)))
        << "64/127, on the parameter's step";
}

// A saved instance with two mappings, then a third learned: the starting point for the
// blocks a restore must refuse.
class RejectedStateBlock : public ::testing::Test
{
protected:
    // The order matters: the save comes before the damp mapping is learned, so a refusal that fell
    // back to the last saved state would lose that mapping and be noticed. Parameters and index
    // are moved off their defaults first, so a reset would show as well.
    void SetUp() override
    {
        moveEveryParameter (processor);
        setPresetIndex (processor, 7);
        learn (processor, 1, 20, ParameterIDs::mix);
        learn (processor, 3, 21, ParameterIDs::wet);
        saveState (processor);
        learn (processor, 5, 22, ParameterIDs::damp);

        valuesBefore = allValues (processor);
        mappingsBefore = processor.midiLearnManager.getMappings();
        dampBefore = valueOf (processor, ParameterIDs::damp);
        // A failed assertion inside learn leaves only that helper, so this count stops the fixture
        // if a mapping was not made.
        ASSERT_EQ (mappingsBefore.size(), 3u);

        // What a wrongly accepted block would bring: defaults and no mappings.
        CNBathyraAudioProcessor fresh;
        otherDocument = documentOf (saveState (fresh));
        ASSERT_NE (otherDocument, nullptr);
    }

    // Runs after each refused block on the same processor, so it has to leave the state as it
    // found it. The comparisons come first because the controller messages that follow move damp.
    void expectUnchanged()
    {
        EXPECT_EQ (allValues (processor), valuesBefore);
        EXPECT_EQ (processor.midiLearnManager.getMappings(), mappingsBefore);
        EXPECT_EQ (presetIndexOf (processor), juce::var (7));

        // The mappings still work, the one learned after the save included.
        sendController (processor, 5, 22, 127);
        EXPECT_EQ (valueOf (processor, ParameterIDs::damp), 1.0f);
        sendController (processor, 5, 22, 0);
        EXPECT_EQ (valueOf (processor, ParameterIDs::damp), 0.0f);
        // Without this, damp would stay at 0 and the next case would fail its comparison with
        // valuesBefore. dampBefore is normalised, as setValueNotifyingHost expects.
        processor.parameters.getParameter (ParameterIDs::damp)->setValueNotifyingHost (dampBefore);
    }

    // One instance serves all the cases of the test, so damage done by one block would also show
    // in the cases after it.
    CNBathyraAudioProcessor processor;
    std::vector<float> valuesBefore;
    std::vector<MidiMapping> mappingsBefore;
    float dampBefore = 0.0f;
    std::unique_ptr<juce::XmlElement> otherDocument;
};

// Each case spoils one aspect of a block that would otherwise bring defaults and no mappings, so
// accepting it would visibly change the processor. The good block is restored last, because it
// does replace the state.
TEST_F (RejectedStateBlock, LeavesParametersIndexAndMappingsAsTheyWere)
{
    const auto text = oneLine (*otherDocument);
    const auto good = makeBlock (text);

    // A deep copy, so renaming its root leaves otherDocument and the blocks made from it
    // unchanged.
    auto foreign = std::make_unique<juce::XmlElement> (*otherDocument);
    foreign->setTagName ("PRESET");

    // Alters one byte of a copy and leaves the rest of the good block intact, so the refusal can
    // only come from that byte. Index 0 is the lowest byte of the magic, 0x56.
    auto withByte = [&] (size_t index, juce::uint8 value) {
        juce::MemoryBlock copy (good);
        static_cast<juce::uint8*> (copy.getData())[index] = value;
        return copy;
    };

    // The size is separate from the block so that a case can pass one that contradicts the data,
    // such as 8 or -1000 for a good block. Cases built with the one-argument makeBlock have a
    // correct header, so only their text can be the reason for refusal. The text over 1 MiB, for
    // instance, is still valid XML: 1,048,576 spaces are put in front of the root.
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        std::optional<int> size; // none: the block's own size
    } cases[] = {
        { "nothing", {}, 0 },
        { "four bytes", juce::MemoryBlock (good.getData(), 4), {} },
        { "header only (8 bytes)", juce::MemoryBlock (good.getData(), 8), {} },
        { "a good block with its size given as 8", good, 8 },
        { "a good block with a negative size", good, -1000 },
        { "wrong magic", withByte (0, 0x57), {} },
        { "magic in the wrong byte order", makeBlock (0x56433221, text.getNumBytesAsUTF8() + 1, text), {} },
        { "zero length", makeBlock (stateMagic, 0, text), {} },
        { "length -1", makeBlock (stateMagic, -1, text), {} },
        { "most negative length", makeBlock (stateMagic, INT_MIN, text), {} },
        { "XML cut off in the middle", makeBlock (text.substring (0, text.length() / 2)), {} },
        { "XML cut off before the closing tag", makeBlock (text.upToLastOccurrenceOf ("</PARAMETERS>", false, false)), {} },
        { "text that is not XML", makeBlock ("this is not a document"), {} },
        { "foreign root", makeBlock (oneLine (*foreign)), {} },
        // Crafted blocks: each one crashed, hung or reset the plug-in before the text was bounded.
        { "XML cut off inside the root tag", makeBlock ("<PARAMETERS presetIndex=\"3\""), {} },
        { "elements nested 50,000 deep", makeBlock (craftedxml::deeplyNested (50000)), {} },
        { "4,000 attributes on the root", makeBlock (craftedxml::withAttributes (4000)), {} },
        { "25,000 attributes on the root", makeBlock (craftedxml::withAttributes (25000)), {} },
        { "a repeated attribute", makeBlock (text.replace ("<PARAMETERS", "<PARAMETERS presetIndex=\"1\" presetIndex=\"2\"")), {} },
        { "text over 1 MiB", makeBlock (text.replace ("<PARAMETERS", juce::String::repeatedString (" ", 1 << 20) + "<PARAMETERS")), {} },
        { "entities defined in a document type",
          makeBlock ("<!DOCTYPE p [<!ENTITY a \"1\">]>" + text.fromFirstOccurrenceOf ("?>", false, false)), {} },
        { "an end tag of another element", makeBlock (text.replace ("</PARAMETERS>", "</PARAMETER>")), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setStateInformation (c.block.getData(), c.size.value_or ((int) c.block.getSize()));
        expectUnchanged();
    }

    // The same document in a well-formed block is accepted, so the cases above were refused
    // for the reason each one names.
    restoreState (processor, good);
    EXPECT_TRUE (processor.midiLearnManager.getMappings().empty());
    EXPECT_NE (allValues (processor), valuesBefore);
}

// A length field beyond the end of the data is not an error in itself: the reader takes the bytes
// that are there, and the parse decides. The first block holds a whole document and is restored;
// the second is cut short and changes nothing.
TEST (StateBlock, LengthFieldLargerThanTheDataParsesTheBytesPresent)
{
    // A complete document of exactly 600 bytes; the header claims 1000.
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS presetIndex=\"3\">"
                        "<PARAM id=\"depth\" value=\"35\"/><PARAM id=\"mix\" value=\"25\"/>"
                        "<MIDI_MAPPINGS><MAP cc=\"7\" ch=\"3\" param=\"wet\"/></MIDI_MAPPINGS></PARAMETERS>";
    // Spaces after the closing root tag are legal XML, so the padding sets the size without
    // changing the document.
    text += juce::String::repeatedString (" ", 600 - text.getNumBytesAsUTF8());
    ASSERT_EQ (text.getNumBytesAsUTF8(), 600);

    CNBathyraAudioProcessor processor;
    // 8 header bytes plus 600 of text make 608, with no terminator. The reader must stop at the
    // size it is given, trusting neither the claimed 1000 nor a closing zero byte.
    const auto block = makeBlock (stateMagic, 1000, text, false);
    ASSERT_EQ (block.getSize(), 608u);
    restoreState (processor, block);

    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (ParameterIDs::depth)->load(), 35.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (ParameterIDs::mix)->load(), 25.0f);
    EXPECT_EQ (presetIndexOf (processor), juce::var (3));
    EXPECT_EQ (processor.midiLearnManager.getMappings(), (std::vector<MidiMapping> { { 7, 3, "wet" } }));

    // Cut inside the document, the same claim gives an incomplete text: refused.
    CNBathyraAudioProcessor other;
    const auto valuesBefore = allValues (other);
    // The text ends before the mappings element, so the root is never closed and parsing fails,
    // although the PARAM elements before the cut are complete.
    restoreState (other, makeBlock (stateMagic, 1000, text.upToFirstOccurrenceOf ("<MIDI_MAPPINGS>", false, false), false));
    EXPECT_EQ (allValues (other), valuesBefore);
}

TEST (StateBlock, DocumentWithoutMappingsClearsThemAndTheNextSaveWritesAnEmptyElement)
{
    CNBathyraAudioProcessor processor;
    learn (processor, 1, 20, ParameterIDs::mix);
    learn (processor, 2, 30, ParameterIDs::tone);

    auto document = documentOf (saveState (processor));
    ASSERT_NE (document, nullptr);
    document->deleteAllChildElementsWithTagName ("MIDI_MAPPINGS");
    // The changed value proves that the document was applied. Otherwise an empty mapping list
    // could not be told from some other reset.
    document->getChildByAttribute ("id", "depth")->setAttribute ("value", 77.0);

    restoreState (processor, makeBlock (oneLine (*document)));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (ParameterIDs::depth)->load(), 77.0f);
    EXPECT_TRUE (processor.midiLearnManager.getMappings().empty());

    const float mix = valueOf (processor, ParameterIDs::mix);
    // Picks the end further from the current value, so a surviving mapping would move it by about
    // half the range or more: at 0.25 the message is 127, which would give 1.0.
    sendController (processor, 1, 20, mix > 0.5f ? 0 : 127);
    EXPECT_EQ (valueOf (processor, ParameterIDs::mix), mix) << "the old mapping still moves its parameter";

    const auto saved = documentOf (saveState (processor));
    ASSERT_NE (saved, nullptr);
    auto* last = saved->getChildElement (saved->getNumChildElements() - 1);
    ASSERT_NE (last, nullptr);
    EXPECT_TRUE (last->hasTagName ("MIDI_MAPPINGS"));
    EXPECT_EQ (last->getNumChildElements(), 0);
}

// Three mappings can never act: MIDI channels run from 1 to 16 and controllers from 0 to 127, so
// channel 0 and controller 128 match no message, and the third names an unknown parameter. They
// must still survive restore and save unchanged and in order.
TEST (StateBlock, InertMappingsAreKeptAndSavedButMoveNothing)
{
    CNBathyraAudioProcessor source;
    auto document = documentOf (saveState (source));
    ASSERT_NE (document, nullptr);
    document->deleteAllChildElementsWithTagName ("MIDI_MAPPINGS");
    auto* element = document->createNewChildElement ("MIDI_MAPPINGS");
    // Captures the pointer by value; the element itself belongs to document, which outlives the
    // lambda's use.
    auto addMap = [element] (int cc, int ch, const char* param) {
        auto* map = element->createNewChildElement ("MAP");
        map->setAttribute ("cc", cc);
        map->setAttribute ("ch", ch);
        map->setAttribute ("param", param);
    };
    addMap (20, 0, "mix");
    addMap (128, 1, "mix");
    addMap (22, 1, "noSuchParameter");
    addMap (21, 1, "tone");
    const std::vector<MidiMapping> expected { { 20, 0, "mix" }, { 128, 1, "mix" }, { 22, 1, "noSuchParameter" }, { 21, 1, "tone" } };

    CNBathyraAudioProcessor processor;
    restoreState (processor, makeBlock (oneLine (*document)));
    EXPECT_EQ (processor.midiLearnManager.getMappings(), expected);

    const float mix = valueOf (processor, ParameterIDs::mix);
    // Trying all 16 channels shows that channel 0 is not treated as "any channel". Controller 22
    // is sent as well, to show that an unknown parameter id is passed over quietly.
    for (int channel = 1; channel <= 16; ++channel)
    {
        sendController (processor, channel, 20, 127);
        sendController (processor, channel, 22, 127);
    }
    // Controller 127 is the nearest real one to 128, so this would expose a restore that clamped
    // the number into range.
    sendController (processor, 1, 127, 127);
    EXPECT_EQ (valueOf (processor, ParameterIDs::mix), mix);

    // The working mapping beside them does move its parameter.
    sendController (processor, 1, 21, 127);
    EXPECT_EQ (valueOf (processor, ParameterIDs::tone), 1.0f);

    const auto saved = documentOf (saveState (processor));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (mappingsIn (*saved), expected);
}

// Comparing bytes covers more than comparing values: element order, attributes and the text form
// of each number have to be stable too. The fresh instance covers the case with no index and no
// mappings, the edited one covers both present.
TEST (StateBlock, RestoreThenSaveGivesTheSameBytes)
{
    CNBathyraAudioProcessor fresh;
    CNBathyraAudioProcessor edited;
    moveEveryParameter (edited);
    setPresetIndex (edited, 12);
    learn (edited, 1, 20, ParameterIDs::mix);
    learn (edited, 9, 74, ParameterIDs::wavesDepth);

    for (auto* source : { &fresh, &edited })
    {
        SCOPED_TRACE (source == &fresh ? "fresh instance" : "edited instance");
        const auto block = saveState (*source);

        CNBathyraAudioProcessor target;
        learn (target, 4, 4, ParameterIDs::slope); // replaced by the restore
        restoreState (target, block);
        EXPECT_EQ (saveState (target), block);

        // Restoring an instance from its own block must not add anything either, such as a second
        // mappings element.
        restoreState (*source, block);
        EXPECT_EQ (saveState (*source), block);
        EXPECT_EQ (saveState (*source), block) << "saving twice changes nothing";
    }
}

// Follows restored values past the parameter tree, into the effect chain's settings and then the
// audio. The untouched instance is the control, showing that the chosen settings really differ
// from the defaults.
TEST (StateBlock, RestoredSettingsReachTheEffectChainAndTheSound)
{
    ProcessorHarness edited, restored, untouched;
    edited.set (ParameterIDs::depth, 85.0f);
    edited.set (ParameterIDs::resonance, 70.0f);
    edited.set (ParameterIDs::slope, 2.0f);
    edited.set (ParameterIDs::spaceMode, 4.0f);
    edited.set (ParameterIDs::wavesMode, 1.0f);
    edited.set (ParameterIDs::tone, -40.0f);
    edited.set (ParameterIDs::mix, 80.0f);

    restoreState (restored.processor, saveState (edited.processor));

    // All three instances process the same buffer, so any difference in output comes from their
    // settings.
    const auto noise = makeNoise (2, 12000, 0.4f);
    const auto fromEdited = edited.run (noise);
    const auto fromRestored = restored.run (noise);
    const auto fromDefaults = untouched.run (noise);

    const auto& a = edited.processor.effectChain.getSettings();
    const auto& b = restored.processor.effectChain.getSettings();
    // Compared with the edited instance instead of a literal, since no parameter of that name is
    // set above. The comparison with the untouched instance further down shows that it really
    // moved.
    EXPECT_EQ (b.baseCutoff, a.baseCutoff);
    EXPECT_EQ (b.resonance, 70.0f);
    EXPECT_EQ (b.slope, 2);
    EXPECT_EQ (b.spaceMode, 4);
    EXPECT_EQ (b.wavesMode, 1);
    EXPECT_EQ (b.tone, -40.0f);
    EXPECT_NE (b.baseCutoff, untouched.processor.effectChain.getSettings().baseCutoff);

    // No tolerance: equal settings and equal input must give identical samples. The check after it
    // rules out a pass where the settings have no audible effect.
    EXPECT_EQ (maxAbsDifference (fromEdited, fromRestored), 0.0f);
    EXPECT_GT (maxAbsDifference (fromRestored, fromDefaults), 1.0e-3f);
}

// The document is well formed and only the numbers are bad, so the protection has to come from how
// values are read, not from refusing the block. One processor takes all the texts in turn.
TEST (StateBlock, NonNumericValuesInADocumentLeaveEveryParameterFiniteAndInRange)
{
    ProcessorHarness harness;
    auto& processor = harness.processor;
    moveEveryParameter (processor);
    // 1e39 is a valid number but exceeds the largest float, about 3.4e38, so it turns into
    // infinity only when narrowed from double.
    const char* texts[] = { "nan", "-nan", "inf", "-inf", "1e39", "abc", "" };

    for (auto* text : texts)
    {
        SCOPED_TRACE (text);
        juce::XmlElement document ("PARAMETERS");
        for (auto* id : allParameterIds)
        {
            auto* param = document.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", text);
        }
        restoreState (processor, makeBlock (oneLine (document)));

        for (auto* id : allParameterIds)
        {
            auto* parameter = processor.parameters.getParameter (id);
            const float raw = processor.parameters.getRawParameterValue (id)->load();
            EXPECT_TRUE (std::isfinite (raw)) << id;
            const auto range = parameter->getNormalisableRange();
            EXPECT_TRUE (raw >= range.start && raw <= range.end) << id << " " << raw;
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << id;
            // Matches both "nan" and "-nan". For the first text the parameters start away from
            // their defaults, so finding them there shows that the document was applied. The other
            // texts only have to end up finite and in range.
            if (juce::String (text).endsWith ("nan"))
            {
                EXPECT_EQ (raw, defaultOf (processor, id)) << id << ": a value that is not a number reads as absent";
            }
        }

        // Good parameter values alone do not prove the processing is sound, so audio is run after
        // each text. Output must be finite and also not silent, since muting everything would pass
        // the first check.
        const auto out = harness.run (makeNoise (2, 4096, 0.3f));
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.0f) << "silenced instead of processed";
    }
}
