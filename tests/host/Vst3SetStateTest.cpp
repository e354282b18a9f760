// Crafted state blocks handed to the built VST3 module through IComponent::setState, as a damaged
// or hostile project would hand them over: the module refuses them at once and keeps its state.

#include "DirectVst3Host.h"
#include "processor/PluginProcessor.h"
#include "../support/CraftedXml.h"

#include <pluginterfaces/base/ibstream.h>

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// A stream over bytes in memory that the module can read, seek and write, like a host's.
class BufferStream final : public IBStream
{
public:
    // Starts empty to receive a state, or filled to supply one; either way the position is 0.
    explicit BufferStream (std::string initial = {}) : bytes (std::move (initial)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A negative request counts as 0 and a long one is cut to what is left: with 10 bytes,
        // position 8 and a request for 4, 2 are copied. The result is still kResultOk, so callers
        // see a short read only in numBytesRead.
        const auto n = std::min ((size_t) std::max (0, numBytes), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Overwrites what lies under the position and extends the rest: 5 bytes written at
        // position 8 of 10 replace 2 and leave 13.
        bytes.replace (position, std::min (bytes.size() - position, (size_t) numBytes), (const char*) buffer, (size_t) numBytes);
        position += (size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
        // The end itself is a valid target. A refused seek leaves the position where it was.
        if (base + pos < 0 || base + pos > (int64) bytes.size())
            return kResultFalse;
        position = (size_t) (base + pos);
        if (result != nullptr)
            *result = (int64) position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) position;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Streams here are locals of the test, so the module's reference counting must not end their
    // life.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::string bytes;

private:
    // Never greater than bytes.size(); the subtractions in read and write would wrap around
    // otherwise.
    size_t position = 0;
};

// Wraps text in the layout that the plug-in's own state has: a four-byte tag, a four-byte length,
// the XML and a zero byte.
std::string stateBlock (const std::string& xml)
{
    std::string block ("VC2!", 4);
    // The terminator is counted. For 300 characters the length is 301, or 0x12D, stored low byte
    // first as 2D 01 00 00.
    const auto length = (uint32_t) xml.size() + 1;
    for (int i = 0; i < 4; ++i)
        block += (char) ((length >> (8 * i)) & 0xff);
    return block + xml + '\0';
}

class Vst3SetState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (module.ok()) << module.getError();
        PClassInfo info {};
        ASSERT_EQ (module.getFactory()->getClassInfo (0, &info), kResultOk);
        void* obj = nullptr;
        ASSERT_EQ (module.getFactory()->createInstance (info.cid, IComponent::iid, &obj), kResultOk);
        component = static_cast<IComponent*> (obj);
        ASSERT_EQ (component->initialize (&host), kResultOk);
    }

    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped early, and component is still null if that
        // happened before it was created.
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // Returns the full state as bytes, so two states can be compared with ==. It uses EXPECT
    // because a gtest ASSERT needs a function returning void.
    std::string savedState()
    {
        BufferStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.bytes;
    }

    bathyra::testhost::Vst3Module module { BATHYRA_VST3_MODULE_FILE };
    // The component is given this object's address, so it is a member and outlives the terminate()
    // in TearDown.
    bathyra::testhost::MinimalHostApplication host;
    IComponent* component = nullptr;
};
} // namespace

TEST_F (Vst3SetState, CraftedBlocksLeaveTheAppliedStateAsItWas)
{
    // A state with Depth at 20 %, made by the plug-in itself.
    CNBathyraAudioProcessor source;
    auto* depth = source.parameters.getParameter ("depth");
    // setValueNotifyingHost takes a value from 0 to 1, so the 20 has to be converted from the
    // parameter's own range first.
    depth->setValueNotifyingHost (depth->convertTo0to1 (20.0f));
    juce::MemoryBlock good;
    source.getStateInformation (good);
    const std::string goodBlock (static_cast<const char*> (good.getData()), good.getSize());
    // Drops the 8 bytes of tag and length and the final zero byte, 9 in all, leaving the bare XML.
    const std::string goodText = goodBlock.substr (8, goodBlock.size() - 9);

    const auto original = savedState();
    {
        BufferStream stream (goodBlock);
        ASSERT_EQ (component->setState (&stream), kResultTrue);
    }
    const auto applied = savedState();
    // Without a visible change from the initial state, the comparisons below would also pass for a
    // module that ignores every block.
    ASSERT_NE (applied, original);
    ASSERT_NE (applied.find ("\"depth\" value=\"20"), std::string::npos) << applied.substr (0, 400);

    const struct
    {
        const char* name;
        std::string block;
    } cases[] = {
        { "elements nested 50,000 deep", stateBlock (craftedxml::deeplyNested (50000)) },
        { "4,000 attributes on the root", stateBlock (craftedxml::withAttributes (4000)) },
        { "25,000 attributes on the root", stateBlock (craftedxml::withAttributes (25000)) },
        { "a good document cut inside its root tag", stateBlock (goodText.substr (0, goodText.find ("><PARAM"))) },
        { "a good document with a byte set to 0xFF before its end", [&] {
              // The last byte is the terminator, so size() - 2 is the final byte of the text. 0xFF
              // never occurs in valid UTF-8.
              auto block = goodBlock;
              block[block.size() - 2] = '\xff';
              return block;
          }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BufferStream stream (c.block);
        // The return value is not looked at; what counts is the state afterwards. It is compared
        // with applied, so falling back to the defaults fails too. All cases share one component,
        // so damage done by one would show in the next.
        component->setState (&stream);
        EXPECT_EQ (savedState(), applied);
    }
}
