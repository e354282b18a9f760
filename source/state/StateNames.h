#pragma once

// The names in the plug-in's stored documents: the state block a host saves, user preset files
// and the factory bank. Element names are in capitals, attribute names in lower case. Plain C++, so
// that the preset bank generator writes the same names.
namespace StateNames
{
// The root of every document and the parameter tree's state type.
inline constexpr const char* root = "PARAMETERS";

// One parameter, as the framework's parameter tree stores it: <PARAM id="depth" value="80"/>.
inline constexpr const char* parameter = "PARAM";
inline constexpr const char* parameterId = "id";
inline constexpr const char* parameterValue = "value";

// The MIDI learn bindings: <MIDI_MAPPINGS><MAP cc="74" ch="1" param="depth"/></MIDI_MAPPINGS>.
inline constexpr const char* mappings = "MIDI_MAPPINGS";
inline constexpr const char* mapping = "MAP";
inline constexpr const char* mappingController = "cc";
inline constexpr const char* mappingChannel = "ch";
inline constexpr const char* mappingParameter = "param";

// Attributes of the root: the factory preset the strip shows (an index, -1 for none) and, in
// state blocks only, a host bypass that was on. A preset document's own name is ignored.
inline constexpr const char* presetIndex = "presetIndex";
inline constexpr const char* presetName = "presetName";
inline constexpr const char* bypass = "bypass";
} // namespace StateNames
