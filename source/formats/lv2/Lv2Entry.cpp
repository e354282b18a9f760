// Compiles the framework's LV2 wrapper for the LV2 module, with its two entry points renamed, and
// stands our own in front of them.
//
// The framework's wrapper refuses hosts that do not offer a URID map, an options list with the
// maximum block length and the bounded-block-length promise, and it writes into the MIDI/event
// output port without checking that the host connected it. Simple offline hosts offer none of
// these (lilv's lv2apply instantiates with no features and leaves every port but audio and
// control unconnected). In front of the framework, each instance therefore gets what its host
// left out: a URID map of its own, an options list with a maximum block length, and a buffer for
// an unconnected event output. The bundle's description marks both event ports as optional
// (cmake/BathyraLv2Turtle.cmake). Everything the host does provide is passed on unchanged.

#define lv2_descriptor bathyraFrameworkLv2Descriptor
#define lv2ui_descriptor bathyraFrameworkLv2UiDescriptor
#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>
#undef lv2_descriptor
#undef lv2ui_descriptor

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// The audio ports come first (two inputs, two outputs), then the event input and output.
constexpr uint32_t eventOutputPort = 5;
// What a host that names no maximum block length may hand over per run; longer runs still work
// (the processor prepares again), they are only not free of allocation.
constexpr int32_t defaultMaximumBlockLength = 8192;
constexpr size_t eventOutputCapacity = 16384;

// A URID map for hosts that have none: every URI the instance asks for gets the next number.
class FallbackUridMap
{
public:
    FallbackUridMap() { feature.handle = this; feature.map = &FallbackUridMap::mapUri; }

    LV2_URID_Map feature {};

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<FallbackUridMap*> (handle);
        const std::lock_guard<std::mutex> lock (self.mutex);
        const auto [it, added] = self.ids.emplace (uri, (LV2_URID) self.ids.size() + 1);
        juce::ignoreUnused (added);
        return it->second;
    }

    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
};

struct Instance
{
    LV2_Handle framework = nullptr;
    const LV2_Descriptor* frameworkDescriptor = nullptr;
    FallbackUridMap fallbackMap;
    std::vector<LV2_Options_Option> options;
    int32_t maximumBlockLength = defaultMaximumBlockLength;
    // An unconnected event output writes here; the host never reads it.
    std::vector<uint64_t> eventOutput = std::vector<uint64_t> (eventOutputCapacity / sizeof (uint64_t));
    bool eventOutputConnected = false;
};

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* hostFeatures)
{
    auto instance = std::make_unique<Instance>();
    instance->frameworkDescriptor = bathyraFrameworkLv2Descriptor (0);

    std::vector<const LV2_Feature*> features;
    for (auto* const* f = hostFeatures; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) != 0)
            features.push_back (*f);

    static const LV2_Feature boundedBlockLength { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    if (findFeature (hostFeatures, LV2_BUF_SIZE__boundedBlockLength) == nullptr)
        features.push_back (&boundedBlockLength);

    LV2_Feature mapFeature { LV2_URID__map, &instance->fallbackMap.feature };
    const auto* hostMap = findFeature (hostFeatures, LV2_URID__map);
    if (hostMap == nullptr || hostMap->data == nullptr)
        features.push_back (&mapFeature);
    const auto& map = hostMap != nullptr && hostMap->data != nullptr ? *static_cast<const LV2_URID_Map*> (hostMap->data)
                                                                     : instance->fallbackMap.feature;

    // The host's options, with the maximum block length added when the host names none.
    const auto maxBlockLength = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    bool hasMaxBlockLength = false;
    if (const auto* hostOptions = findFeature (hostFeatures, LV2_OPTIONS__options))
        for (auto* o = static_cast<const LV2_Options_Option*> (hostOptions->data); o != nullptr && o->key != 0; ++o)
        {
            instance->options.push_back (*o);
            hasMaxBlockLength = hasMaxBlockLength || o->key == maxBlockLength;
        }
    if (! hasMaxBlockLength)
        instance->options.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlockLength, sizeof (int32_t),
                                       map.map (map.handle, LV2_ATOM__Int), &instance->maximumBlockLength });
    instance->options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    LV2_Feature optionsFeature { LV2_OPTIONS__options, instance->options.data() };
    features.push_back (&optionsFeature);
    features.push_back (nullptr);

    instance->framework = instance->frameworkDescriptor->instantiate (instance->frameworkDescriptor, sampleRate,
                                                                      bundlePath, features.data());
    if (instance->framework == nullptr)
        return nullptr;

    auto& buffer = *reinterpret_cast<LV2_Atom_Sequence*> (instance->eventOutput.data());
    buffer.atom.type = 0;
    buffer.atom.size = (uint32_t) (eventOutputCapacity - sizeof (LV2_Atom));
    instance->frameworkDescriptor->connect_port (instance->framework, eventOutputPort, &buffer);
    return instance.release();
}

Instance& instanceOf (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = instanceOf (handle);
    if (port == eventOutputPort)
    {
        instance.eventOutputConnected = data != nullptr;
        if (data == nullptr)
            data = instance.eventOutput.data();
    }
    instance.frameworkDescriptor->connect_port (instance.framework, port, data);
}

void activate (LV2_Handle handle)
{
    auto& instance = instanceOf (handle);
    instance.frameworkDescriptor->activate (instance.framework);
}

void run (LV2_Handle handle, uint32_t sampleCount)
{
    auto& instance = instanceOf (handle);
    if (! instance.eventOutputConnected)
    {
        // As a host does before every run: the whole buffer is free for the plug-in to write.
        auto& buffer = *reinterpret_cast<LV2_Atom_Sequence*> (instance.eventOutput.data());
        buffer.atom.type = 0;
        buffer.atom.size = (uint32_t) (eventOutputCapacity - sizeof (LV2_Atom));
    }
    instance.frameworkDescriptor->run (instance.framework, sampleCount);
}

void deactivate (LV2_Handle handle)
{
    auto& instance = instanceOf (handle);
    instance.frameworkDescriptor->deactivate (instance.framework);
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (&instanceOf (handle));
    instance->frameworkDescriptor->cleanup (instance->framework);
}

// The framework's state interface, reached through our instance.
const LV2_State_Interface* frameworkStateInterface()
{
    return static_cast<const LV2_State_Interface*> (bathyraFrameworkLv2Descriptor (0)->extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                            uint32_t flags, const LV2_Feature* const* features)
{
    return frameworkStateInterface()->save (instanceOf (handle).framework, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    return frameworkStateInterface()->restore (instanceOf (handle).framework, retrieve, state, flags, features);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface stateInterface { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    return bathyraFrameworkLv2Descriptor (0)->extension_data (uri);
}

// The editor reaches its processor through the host's instance-access feature, which carries our
// instance; it is handed the framework's instance inside it.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* hostFeatures)
{
    const auto* framework = bathyraFrameworkLv2UiDescriptor (0);
    std::vector<LV2_Feature> copies;
    for (auto* const* f = hostFeatures; f != nullptr && *f != nullptr; ++f)
        copies.push_back (**f);
    for (auto& feature : copies)
        if (std::strcmp (feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
            feature.data = instanceOf (feature.data).framework;

    std::vector<const LV2_Feature*> features;
    for (auto& feature : copies)
        features.push_back (&feature);
    features.push_back (nullptr);
    return framework->instantiate (framework, pluginUri, bundlePath, writeFunction, controller, widget,
                                   features.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor { JucePlugin_LV2URI, instantiate, connectPort, activate, run,
                                             deactivate, cleanup, extensionData };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* framework = bathyraFrameworkLv2UiDescriptor (index);
    if (framework == nullptr)
        return nullptr;

    static const LV2UI_Descriptor descriptor { framework->URI, instantiateUi, framework->cleanup,
                                               framework->port_event, framework->extension_data };
    return &descriptor;
}
