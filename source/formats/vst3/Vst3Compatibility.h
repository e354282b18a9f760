#pragma once

// The VST3 plug-in compatibility interface, declared here from its public description because the
// interface headers our framework carries predate it. A host that finds a class of category
// "Plugin Compatibility Class" in the factory creates it and asks it, through this interface, for
// a UTF-8 JSON document naming the older class IDs each of our classes replaces.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

namespace bathyra::vst3
{

inline constexpr const char* pluginCompatibilityCategory = "Plugin Compatibility Class";

class IPluginCompatibility : public Steinberg::FUnknown
{
public:
    virtual Steinberg::tresult PLUGIN_API getCompatibilityJSON (Steinberg::IBStream* stream) = 0;
};

// Interface ID of IPluginCompatibility, in this platform's TUID byte order.
inline const Steinberg::TUID pluginCompatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

} // namespace bathyra::vst3
