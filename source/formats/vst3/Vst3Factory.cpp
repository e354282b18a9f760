// The VST3 module's exported factory. It stands in front of the framework's factory: the
// framework's classes (component and edit controller) are listed by the framework itself, the
// component is created by it, the edit controller is the framework's with a guarded MIDI-controller
// lookup (Vst3Wrapper.cpp), and a third class answers the host's compatibility query.

#include "formats/vst3/Vst3Compatibility.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

using namespace Steinberg;

// The framework's entry point, renamed in Vst3Wrapper.cpp.
extern "C" IPluginFactory* PLUGIN_API bathyraFrameworkPluginFactory();
// A new edit controller (Vst3Wrapper.cpp), with one reference held by the caller.
FUnknown* bathyraCreateEditController (Vst::IHostApplication* host);

namespace
{

// IDs are 16 raw bytes that may include zeros, so memcmp is used and not a string comparison. A
// null on either side counts as no match, which lets callers pass host pointers straight in.
bool sameId (const char* a, const char* b) noexcept
{
    return a != nullptr && b != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0;
}

// This must equal the ID under which the framework lists its edit controller. If the two differed,
// createInstance would forward the host's request and the guarded controller would never be built.
const FUID& controllerClassId()
{
    static const FUID id (0xABCDEF01, 0x1234ABCD, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
    return id;
}

const FUID& compatibilityClassId()
{
    // Differs from the controller's ID only in the second word, so both follow the plug-in's own
    // codes yet stay distinct from each other.
    static const FUID id (0xABCDEF01, 0xC0DEF00D, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
    return id;
}

// Says that the plug-in replaces no older classes (an empty list: the module-info reader of the
// VST3 SDK refuses an entry whose list of old classes is empty); hosts then match saved instances
// by the component's own class ID only.
class PluginCompatibility final : public bathyra::vst3::IPluginCompatibility
{
public:
    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        const std::string json = "[]";

        int32 written = 0;
        // The document goes out as its two bytes without a terminator. A stream that accepts only
        // one of them reports success with written == 1, and that is treated as a failure too.
        if (stream->write (const_cast<char*> (json.data()), (int32) json.size(), &written) != kResultOk
            || written != (int32) json.size())
            return kResultFalse;

        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameId (queriedIid, FUnknown::iid) || sameId (queriedIid, bathyra::vst3::pluginCompatibilityIid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        // The count is kept in a local because the object, refCount included, is gone after the
        // delete.
        const auto remaining = --refCount;
        if (remaining == 0)
            delete this;
        return remaining;
    }

private:
    // Starts at 1 for the creator, which must give that reference up with release() once it has
    // queried the object.
    std::atomic<uint32> refCount { 1 };
};

class BathyraPluginFactory;
std::mutex factoryLock;
// Holds no reference of its own. It lets repeated GetPluginFactory calls share one object, and the
// last release() clears it so that a later call builds a new one.
BathyraPluginFactory* theFactory = nullptr;

// Puts one class behind the framework's list. With a framework count of 2, indices 0 and 1 are
// forwarded, 2 is the compatibility class and 3 is refused.
class BathyraPluginFactory final : public IPluginFactory3
{
public:
    // Takes over the caller's reference to the framework factory: nothing is added here, and the
    // destructor releases it.
    explicit BathyraPluginFactory (IPluginFactory3* frameworkFactory)
        : framework (frameworkFactory),
          frameworkClassCount (frameworkFactory->countClasses())
    {
        controllerClassId().toTUID (controllerCid);
        TUID cid;
        compatibilityClassId().toTUID (cid);
        compatibilityInfo = PClassInfo2 (cid, PClassInfo::kManyInstances, bathyra::vst3::pluginCompatibilityCategory,
                                         JucePlugin_Name, 0, "", JucePlugin_Manufacturer,
                                         JucePlugin_VersionString, kVstVersionString);
        // The wide form is derived from the narrow one, so both class-info queries describe the
        // same class.
        compatibilityInfoW.fromAscii (compatibilityInfo);
    }

    //==============================================================================
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return framework->getFactoryInfo (info); }

    int32 PLUGIN_API countClasses() override { return frameworkClassCount + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        // The test is > and not >=, because index == frameworkClassCount is valid and names the
        // compatibility class.
        if (info == nullptr || index < 0 || index > frameworkClassCount)
            return kInvalidArgument;

        if (index < frameworkClassCount)
            return framework->getClassInfo (index, info);

        *info = PClassInfo (compatibilityInfo.cid, compatibilityInfo.cardinality,
                            compatibilityInfo.category, compatibilityInfo.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || index < 0 || index > frameworkClassCount)
            return kInvalidArgument;

        if (index < frameworkClassCount)
            return framework->getClassInfo2 (index, info);

        *info = compatibilityInfo;
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || index < 0 || index > frameworkClassCount)
            return kInvalidArgument;

        if (index < frameworkClassCount)
            return framework->getClassInfoUnicode (index, info);

        *info = compatibilityInfoW;
        return kResultOk;
    }

    // Routes by class ID: the compatibility class and the edit controller are made here, and any
    // other ID, known or not, is left to the framework.
    tresult PLUGIN_API createInstance (FIDString cid, FIDString queriedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || queriedIid == nullptr)
            return kInvalidArgument;

        if (sameId (cid, compatibilityInfo.cid))
        {
            auto* instance = new PluginCompatibility();
            const auto result = instance->queryInterface (queriedIid, obj);
            // Drops the creation reference. After a successful query the count goes from 2 to 1,
            // the host's; after a failed one it goes from 1 to 0 and the object deletes itself.
            instance->release();
            return result;
        }

        if (sameId (cid, controllerCid))
        {
            // hostApplication is null if the host has set no context, or one without
            // IHostApplication, and is passed on as it is.
            auto* instance = bathyraCreateEditController (hostApplication);
            if (instance == nullptr)
                return kNoInterface;
            const auto result = instance->queryInterface (queriedIid, obj);
            instance->release();
            // Whatever error the controller's query gives, the host sees kNoInterface.
            return result == kResultOk ? kResultOk : kNoInterface;
        }

        return framework->createInstance (cid, queriedIid, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        Vst::IHostApplication* host = nullptr;
        // A successful query already adds the reference kept in hostApplication, so no addRef
        // follows. A null or unsuitable context leaves host null, which clears the stored one.
        if (context != nullptr && context->queryInterface (Vst::IHostApplication::iid, (void**) &host) != kResultOk)
            host = nullptr;
        // The old host is released only after the new one has been acquired, so setting the same
        // context twice does not drop its last reference in between.
        if (hostApplication != nullptr)
            hostApplication->release();
        hostApplication = host;

        // The framework gets the original context as well, since it creates the component itself.
        return framework->setHostContext (context);
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // The factory interfaces form a single inheritance chain down to FUnknown, so one pointer
        // serves all four IDs.
        if (sameId (queriedIid, IPluginFactory3::iid) || sameId (queriedIid, IPluginFactory2::iid)
            || sameId (queriedIid, IPluginFactory::iid) || sameId (queriedIid, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
        {
            {
                const std::lock_guard<std::mutex> lock (factoryLock);
                if (theFactory == this)
                    theFactory = nullptr;
            }

            // The lock's scope has ended by now, so the destructor calls into the host and the
            // framework without holding factoryLock.
            delete this;
        }

        return remaining;
    }

private:
    // Private, so outside code cannot delete the factory and has to go through release().
    ~BathyraPluginFactory()
    {
        if (hostApplication != nullptr)
            hostApplication->release();
        framework->release();
    }

    IPluginFactory3* const framework;
    Vst::IHostApplication* hostApplication = nullptr; // the host context, held while the factory lives
    TUID controllerCid {};
    // Read once at construction; it is also the index of the compatibility class, so it must stay
    // fixed while hosts enumerate.
    const int32 frameworkClassCount;
    PClassInfo2 compatibilityInfo;
    PClassInfoW compatibilityInfoW;
    std::atomic<uint32> refCount { 1 };
};

} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Held through the whole creation, so two first calls at the same time still produce one
    // factory.
    const std::lock_guard<std::mutex> lock (factoryLock);

    if (theFactory != nullptr)
    {
        // Each caller owns one reference and must release it.
        theFactory->addRef();
        return theFactory;
    }

    auto* frameworkFactory = bathyraFrameworkPluginFactory();
    if (frameworkFactory == nullptr)
        return nullptr;

    void* factory3 = nullptr;
    const auto result = frameworkFactory->queryInterface (IPluginFactory3::iid, &factory3);
    // The query added a reference of its own, so the first one is dropped whether or not it
    // succeeded. On success, the one in factory3 passes to our factory.
    frameworkFactory->release();

    // theFactory is still null here, so a later call tries again from the start.
    if (result != kResultOk || factory3 == nullptr)
        return nullptr;

    // No addRef here: the new object's initial count of 1 is the caller's reference.
    theFactory = new BathyraPluginFactory (static_cast<IPluginFactory3*> (factory3));
    return theFactory;
}
