// Loads the built VST3 module the way a host does (dlopen, module entry, GetPluginFactory) and
// checks what a host scanning it sees.

#include "DirectVst3Host.h"
#include "formats/vst3/Vst3Compatibility.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <set>

#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/vsttypes.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using bathyra::testhost::Vst3Module;

namespace
{

// The parameter is a reference to an array of five chars, so just a four-letter literal with its
// terminator compiles. The first letter lands in the top byte: "Crvn" gives 0x4372766E.
constexpr uint32_t fourCC (const char (&code)[5])
{
    // Each char goes through unsigned char before it is widened. Where char is signed, a value
    // above 0x7F would otherwise be sign-extended and its set bits would spill over the other
    // letters in the OR.
    return ((uint32_t) (unsigned char) code[0] << 24) | ((uint32_t) (unsigned char) code[1] << 16)
         | ((uint32_t) (unsigned char) code[2] << 8) | (uint32_t) (unsigned char) code[3];
}

// Third and fourth words of the class IDs checked below. The first word is fixed too, so the
// second word alone tells the three classes apart.
const uint32_t manufacturerCode = fourCC ("Crvn");
const uint32_t pluginCode = fourCC ("Bthr");

// COM-compatible order used on Windows: first word little-endian, second word as its upper then
// its lower 16 bits (each little-endian), third and fourth words big-endian.
std::vector<unsigned char> comClassIdBytes (uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4)
{
    // le appends the lowest n bytes, low byte first; be appends all four, high byte first. Both
    // append to out, so the order of the calls below is the order of the bytes.
    auto le = [] (uint32_t v, int n, std::vector<unsigned char>& out) { for (int i = 0; i < n; ++i) out.push_back ((unsigned char) (v >> (8 * i))); };
    auto be = [] (uint32_t v, std::vector<unsigned char>& out) { for (int i = 3; i >= 0; --i) out.push_back ((unsigned char) (v >> (8 * i))); };
    std::vector<unsigned char> out;
    le (w1, 4, out);
    // For 0x9182FAEB the upper half 0x9182 comes out as 82 91 and the lower half 0xFAEB as EB FA.
    // Writing the word as one four-byte value would give EB FA 82 91 instead.
    le (w2 >> 16, 2, out);
    le (w2 & 0xffff, 2, out);
    be (w3, out);
    be (w4, out);
    return out;
}

// A TUID parameter decays to a pointer, so the length of 16 has to be written out. A vector of
// unsigned bytes compares by content, where two TUID arrays would compare by address.
std::vector<unsigned char> bytesOf (const TUID id) { return { (const unsigned char*) id, (const unsigned char*) id + 16 }; }

// The text must be zero-terminated, as the loop has no other bound.
std::string toUtf8 (const char16* text)
{
    std::string out;
    for (; *text != 0; ++text) out += (char) *text;   // all our strings are ASCII
    return out;
}

// An in-memory IBStream for the compatibility document.
class MemoryStream final : public IBStream
{
public:
    // The stream only collects what is written: a read delivers nothing and reports failure.
    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override { if (numBytesRead) *numBytesRead = 0; return kResultFalse; }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Writes go to the end. As seek refuses to move, the position is the size of the data,
        // which is what tell reports.
        data.append ((const char*) buffer, (size_t) numBytes);
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64* pos) override { if (pos) *pos = (int64) data.size(); return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    // The counts are constant because the stream lives on the test's stack: a release by the
    // module must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::string data;
};

// What the factory should report for one class. Its place in the array is the class's index in the
// factory.
struct ExpectedClass
{
    const char* category;
    const char* subCategories;
    uint32_t secondWord;
};

// The order is part of the check. Other tests rely on it as well, fetching the component at 0, the
// controller at 1 and the compatibility class at 2.
const ExpectedClass expectedClasses[] = {
    { "Audio Module Class", "Fx", 0x9182FAEB },
    { "Component Controller Class", "Fx", 0x1234ABCD },
    { "Plugin Compatibility Class", "", 0xC0DEF00D },
};

class Vst3ModuleTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so the tests use getFactory() without
    // checking the module again.
    void SetUp() override { ASSERT_TRUE (module.ok()) << module.getError(); }

    // gtest builds a new fixture for each test, so each has a Vst3Module object of its own.
    Vst3Module module { BATHYRA_VST3_MODULE_FILE };
};

} // namespace

// Names are sorted and joined into one string, so a single comparison catches a missing export as
// well as an extra one, whatever order nm prints them in.
TEST_F (Vst3ModuleTest, ExportsOnlyTheModuleEntryPoints)
{
    // The dynamic symbol table of the module, read with the system's nm.
    juce::ChildProcess nm;
    // Without --defined-only the symbols that the module imports would be listed too. ChildProcess
    // also captures stderr by default, so a complaint from nm ends up among the names and fails
    // the comparison.
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", BATHYRA_VST3_MODULE_FILE }));
    const auto output = nm.readAllProcessOutput();
    juce::StringArray names;
    // The name is what follows the last space: "00001130 T ModuleExit" yields "ModuleExit". A
    // blank line would add an empty name and spoil the joined string, so it is skipped.
    for (auto& line : juce::StringArray::fromLines (output))
        if (line.trim().isNotEmpty())
            names.add (juce::StringArray::fromTokens (line, " ", "").joinIntoString (" ").fromLastOccurrenceOf (" ", false, false));
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "GetPluginFactory,ModuleEntry,ModuleExit");
}

// The vendor is compared exactly, but the URL need only be non-empty and the e-mail address
// contain an "@", so those two can change without touching the test.
TEST_F (Vst3ModuleTest, FactoryInformation)
{
    PFactoryInfo info {};
    ASSERT_EQ (module.getFactory()->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Corvane");
    EXPECT_STRNE (info.url, "");
    EXPECT_TRUE (juce::String (info.email).contains ("@"));
    // The whole value is compared, so one more flag fails as surely as a missing Unicode flag.
    EXPECT_EQ (info.flags, 16);   // Unicode
}

// Reads each class through three generations of the factory interface and holds all of them to the
// same table, since a host may use whichever it knows.
TEST_F (Vst3ModuleTest, ListsThreeClassesInOrder)
{
    // Both pointers are references that this test owns and gives back at its end.
    auto* factory2 = module.query<IPluginFactory2>();
    auto* factory3 = module.query<IPluginFactory3>();
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);
    // Fatal, because the loop below relies on three entries both in the factory and in
    // expectedClasses. A further class needs a new row and a change to both numbers.
    ASSERT_EQ (module.getFactory()->countClasses(), 3);

    for (int32 i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& expected = expectedClasses[i];

        PClassInfo info {};
        ASSERT_EQ (module.getFactory()->getClassInfo (i, &info), kResultOk);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Bathyra");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_STREQ (info2.subCategories, expected.subCategories);
        EXPECT_STREQ (info2.name, "Bathyra");
        EXPECT_STREQ (info2.vendor, "Corvane");
        EXPECT_STREQ (info2.version, "1.2.1");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.8");
        EXPECT_EQ (info2.classFlags, 0u);

        // The class ID is the four words in this platform's byte order ...
        EXPECT_EQ (bytesOf (info2.cid), bathyra::testhost::platformClassIdBytes (0xABCDEF01, expected.secondWord, manufacturerCode, pluginCode));
        // info2.cid has just been checked against the four words, so comparing the other two
        // structures with it covers them as well.
        EXPECT_EQ (bytesOf (info.cid), bytesOf (info2.cid));

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (bytesOf (infoW.cid), bytesOf (info2.cid));
        EXPECT_EQ (toUtf8 (infoW.name), "Bathyra");
        EXPECT_EQ (toUtf8 (infoW.vendor), "Corvane");
        EXPECT_EQ (toUtf8 (infoW.version), "1.2.1");
        EXPECT_EQ (toUtf8 (infoW.sdkVersion), "VST 3.7.8");
        // PClassInfoW keeps its subcategories as plain chars, so this field needs no conversion.
        EXPECT_STREQ (infoW.subCategories, expected.subCategories);
    }

    // Valid indices are 0 to 2, so 3 is the first one past the end. Any result but kResultOk will
    // do.
    PClassInfo beyond {};
    EXPECT_NE (module.getFactory()->getClassInfo (3, &beyond), kResultOk);
    EXPECT_NE (module.getFactory()->getClassInfo (-1, &beyond), kResultOk);

    factory2->release();
    factory3->release();
}

// Needs no module, hence TEST without the fixture. The bytes are spelled out by hand: 0xABCDEF01
// is reversed, while the two codes stay readable as letters because their words are big-endian.
TEST (Vst3ClassIdOrder, WindowsComponentIdBytes)
{
    const std::vector<unsigned char> expected { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                                'C', 'r', 'v', 'n', 'B', 't', 'h', 'r' };
    EXPECT_EQ (comClassIdBytes (0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode), expected);
   #if COM_COMPATIBLE
    // COM_COMPATIBLE is set where the SDK lays out IDs as Windows does. Elsewhere the platform's
    // order differs, so this comparison would not hold.
    EXPECT_EQ (bathyra::testhost::platformClassIdBytes (0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode), expected);
   #endif
}

// Creates the object by the ID listed at index 2, as a host would, and reads its document through
// a stream.
TEST_F (Vst3ModuleTest, CompatibilityObjectListsNoOlderClasses)
{
    PClassInfo compatibility {};
    ASSERT_EQ (module.getFactory()->getClassInfo (2, &compatibility), kResultOk);

    void* obj = nullptr;
    ASSERT_EQ (module.getFactory()->createInstance (compatibility.cid, bathyra::vst3::pluginCompatibilityIid, &obj), kResultOk);
    ASSERT_NE (obj, nullptr);
    // The cast is valid because createInstance was asked for exactly this interface.
    auto* compat = static_cast<bathyra::vst3::IPluginCompatibility*> (obj);

    MemoryStream stream;
    ASSERT_EQ (compat->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (compat->getCompatibilityJSON (nullptr), kInvalidArgument);
    // The text has been copied into the stream by now, so the checks below do not need the object.
    compat->release();

    // An empty list: no older classes are replaced. (An entry naming the component with an empty
    // list of old classes is refused by the VST3 SDK's module-info reader.)
    EXPECT_EQ (stream.data, "[]");
    // On malformed text JSON::parse returns a void value, which fails the isArray check.
    const auto document = juce::JSON::parse (juce::String::fromUTF8 (stream.data.data(), (int) stream.data.size()));
    ASSERT_TRUE (document.isArray()) << stream.data;
    EXPECT_EQ (document.size(), 0);

    // Asking the compatibility class for an interface it does not have fails cleanly.
    obj = reinterpret_cast<void*> (1);
    // obj starts as a non-null marker, so finding null afterwards proves that the failed call
    // cleared it.
    EXPECT_NE (module.getFactory()->createInstance (compatibility.cid, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ (obj, nullptr);
}

TEST_F (Vst3ModuleTest, BusesAndMidiEventBus)
{
    PClassInfo info {};
    ASSERT_EQ (module.getFactory()->getClassInfo (0, &info), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ (module.getFactory()->createInstance (info.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*> (obj);
    bathyra::testhost::MinimalHostApplication host;
    // Initialised before any bus is queried. The host object is a local, so terminate() has to
    // come before the end of the test.
    ASSERT_EQ (component->initialize (&host), kResultOk);

    EXPECT_EQ (component->getBusCount (kAudio, kInput), 1);
    EXPECT_EQ (component->getBusCount (kAudio, kOutput), 1);
    EXPECT_EQ (component->getBusCount (kEvent, kInput), 1);
    EXPECT_EQ (component->getBusCount (kEvent, kOutput), 0);

    BusInfo bus {};
    ASSERT_EQ (component->getBusInfo (kEvent, kInput, 0, bus), kResultOk);
    EXPECT_EQ (toUtf8 (bus.name), "MIDI Input");
    // One for each MIDI channel.
    EXPECT_EQ (bus.channelCount, 16);

    ASSERT_EQ (component->getBusInfo (kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ (bus.channelCount, 2);
    ASSERT_EQ (component->getBusInfo (kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ (bus.channelCount, 2);

    void* processorObj = nullptr;
    ASSERT_EQ (component->queryInterface (IAudioProcessor::iid, &processorObj), kResultOk);
    auto* processor = static_cast<IAudioProcessor*> (processorObj);

    struct Case { SpeakerArrangement in, out; bool accepted; };
    // Only mono to mono and stereo to stereo are accepted. An accepted layout replaces the current
    // one, so the default channel counts are checked before this.
    const Case cases[] = {
        { SpeakerArr::kMono, SpeakerArr::kMono, true },
        { SpeakerArr::kStereo, SpeakerArr::kStereo, true },
        { SpeakerArr::kStereo, SpeakerArr::kMono, false },
        { SpeakerArr::kMono, SpeakerArr::kStereo, false },
        { SpeakerArr::k51, SpeakerArr::k51, false },
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (testing::Message() << std::hex << c.in << " -> " << c.out);
        // setBusArrangements takes non-const pointers, so it gets copies and c keeps the expected
        // values.
        auto in = c.in, out = c.out;
        EXPECT_EQ (processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue, c.accepted);
    }

    // The edit controller exists as its own class and maps MIDI controllers for the host.
    PClassInfo controllerInfo {};
    ASSERT_EQ (module.getFactory()->getClassInfo (1, &controllerInfo), kResultOk);
    TUID controllerId {};
    // A host creates the controller from this ID, so it must be the one listed at index 1.
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (bytesOf (controllerId), bytesOf (controllerInfo.cid));

    // The extra interface goes first, then terminate() undoes initialize(), and the last reference
    // is dropped at the end.
    processor->release();
    component->terminate();
    component->release();
}

// Hosts ask the edit controller which parameter stands for each MIDI controller of each channel.
// The framework's table covers the VST3 controller set (0 to 129: aftertouch 128, pitch bend 129)
// on 16 channels; beyond it the answer is "not mapped", never another parameter's ID.
TEST_F (Vst3ModuleTest, MidiControllerAssignmentsStayInsideTheTable)
{
    // Component and controller, connected as a host connects them (the controller learns the
    // processor's parameters, and with them its controller table, from the component).
    bathyra::testhost::MinimalHostApplication host;
    PClassInfo componentInfo {}, controllerInfo {};
    ASSERT_EQ (module.getFactory()->getClassInfo (0, &componentInfo), kResultOk);
    ASSERT_EQ (module.getFactory()->getClassInfo (1, &controllerInfo), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ (module.getFactory()->createInstance (componentInfo.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*> (obj);
    ASSERT_EQ (component->initialize (&host), kResultOk);
    ASSERT_EQ (module.getFactory()->createInstance (controllerInfo.cid, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*> (obj);
    ASSERT_EQ (controller->initialize (&host), kResultOk);

    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (IConnectionPoint::iid, (void**) &componentPoint), kResultOk);
    ASSERT_EQ (controller->queryInterface (IConnectionPoint::iid, (void**) &controllerPoint), kResultOk);
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    void* mappingObj = nullptr;
    ASSERT_EQ (controller->queryInterface (IMidiMapping::iid, &mappingObj), kResultOk);
    auto* mapping = static_cast<IMidiMapping*> (mappingObj);

    // Every parameter the controller has, so that an answer can be checked against them.
    std::set<ParamID> parameterIds;
    // Read after the connection above, when the controller knows the processor's parameters.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        ParameterInfo parameter {};
        ASSERT_EQ (controller->getParameterInfo (i, parameter), kResultOk);
        parameterIds.insert (parameter.id);
    }

    std::set<ParamID> mappedIds;
    // Both loops run past the table: of 18 * 256 = 4608 queries, 16 * 130 = 2080 lie inside it.
    for (int16 channel = 0; channel <= 17; ++channel)
        for (CtrlNumber number = 0; number <= 255; ++number)
        {
            SCOPED_TRACE (testing::Message() << "channel " << channel << ", controller " << number);
            // Channel 15 with controller 129 is the last entry; channel 16 with 0 and channel 0
            // with 130 are already outside.
            const bool inTable = channel < 16 && number < kCountCtrlNumber;
            // Reset on each pass, so a call that reports success without writing an ID cannot pass
            // on the previous answer.
            ParamID id = 0xDEADBEEF;
            const auto result = mapping->getMidiControllerAssignment (0, channel, number, id);
            if (! inTable)
            {
                EXPECT_EQ (result, kResultFalse);
                continue;
            }

            // Inside the table: one hidden parameter of the controller per controller and channel.
            ASSERT_EQ (result, kResultTrue);
            EXPECT_EQ (parameterIds.count (id), 1u);
            // insert() returns false in second when the ID is already there, which exposes a
            // duplicate at the pair that caused it.
            EXPECT_TRUE (mappedIds.insert (id).second) << "two controllers share parameter " << id;
        }
    EXPECT_EQ (mappedIds.size(), (size_t) (16 * kCountCtrlNumber));

    // A negative channel or controller number is outside the table as well.
    ParamID id = 0;
    // Each call has one bad argument and one good one, so neither check can hide behind the other.
    EXPECT_EQ (mapping->getMidiControllerAssignment (0, -1, 7, id), kResultFalse);
    EXPECT_EQ (mapping->getMidiControllerAssignment (0, 0, -1, id), kResultFalse);

    mapping->release();
    // The two sides are disconnected while both are still initialised, then each is terminated
    // before its last reference goes.
    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
}
