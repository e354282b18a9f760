# The files compiled into the plug-in (BathyraBinaryData, linked by the state layer), in table
# order: the font first (scripts/setup.sh fetches it; it is not committed), the preset index, then
# the preset documents in the order the index lists them (read from it, so the two cannot drift
# apart).
set(BATHYRA_FONT_FILE "${PROJECT_SOURCE_DIR}/.deps/fonts/DMSans-Regular.ttf")
set(BATHYRA_FONT_LICENCE "${PROJECT_SOURCE_DIR}/.deps/fonts/OFL.txt")
if(NOT EXISTS "${BATHYRA_FONT_FILE}")
    message(FATAL_ERROR "${BATHYRA_FONT_FILE} is missing: run scripts/setup.sh")
endif()
set(bathyra_preset_index_file "${PROJECT_SOURCE_DIR}/resources/presets.json")
set(BATHYRA_EMBEDDED_FILES "${BATHYRA_FONT_FILE}" "${bathyra_preset_index_file}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${bathyra_preset_index_file}")
file(READ "${bathyra_preset_index_file}" bathyra_preset_index)
string(JSON bathyra_preset_count LENGTH "${bathyra_preset_index}")
math(EXPR bathyra_last_preset "${bathyra_preset_count} - 1")
foreach(i RANGE ${bathyra_last_preset})
    string(JSON bathyra_preset_file GET "${bathyra_preset_index}" ${i} filename)
    list(APPEND BATHYRA_EMBEDDED_FILES "${PROJECT_SOURCE_DIR}/resources/presets/${bathyra_preset_file}")
endforeach()

juce_add_binary_data(BathyraBinaryData HEADER_NAME BinaryData.h NAMESPACE BinaryData
    SOURCES ${BATHYRA_EMBEDDED_FILES})
# Linked into the plug-in modules: relocatable, and its symbols stay inside the module.
set_target_properties(BathyraBinaryData PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
