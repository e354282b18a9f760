# Windows (mingw-w64) specifics: the static libpng/libjpeg built by scripts/build-windows.sh, and
# the console host the wine test runs.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    return()
endif()

set(BATHYRA_MINGW_DEPS "$ENV{BATHYRA_MINGW_DEPS}" CACHE PATH "Prefix holding the static mingw libpng and libjpeg")
if(NOT EXISTS "${BATHYRA_MINGW_DEPS}/lib/libpng.a" OR NOT EXISTS "${BATHYRA_MINGW_DEPS}/lib/libjpeg.a")
    message(FATAL_ERROR "Static mingw libpng/libjpeg not found in '${BATHYRA_MINGW_DEPS}'; build through scripts/build-windows.sh")
endif()

# The framework's graphics module (in BathyraFrameworkGui) reads PNG and JPEG pictures with them.
target_include_directories(BathyraFrameworkGui SYSTEM PRIVATE "${BATHYRA_MINGW_DEPS}/include")
target_link_libraries(BathyraFrameworkGui PUBLIC
    "${BATHYRA_MINGW_DEPS}/lib/libpng.a" "${BATHYRA_MINGW_DEPS}/lib/libjpeg.a" z)

set(bathyra_vst3_sdk "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
add_executable(bathyra-vst3-host
    "${PROJECT_SOURCE_DIR}/tests/host/Vst3ConsoleHost.cpp"
    "${bathyra_vst3_sdk}/pluginterfaces/base/funknown.cpp"
    "${bathyra_vst3_sdk}/pluginterfaces/base/coreiids.cpp"
    "${bathyra_vst3_sdk}/public.sdk/source/vst/vstinitiids.cpp")
target_include_directories(bathyra-vst3-host PRIVATE "${bathyra_vst3_sdk}" "${PROJECT_SOURCE_DIR}/tests/host")
target_link_libraries(bathyra-vst3-host PRIVATE ole32 user32 gdi32)
set_target_properties(bathyra-vst3-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
