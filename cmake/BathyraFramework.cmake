# The framework's modules, each compiled once per build, into the library of the lowest layer that
# needs it:
#   BathyraFrameworkDsp         juce_core juce_audio_basics juce_audio_formats juce_dsp (the DSP
#                               layer; juce_dsp needs juce_audio_formats)
#   BathyraFrameworkGui         juce_events juce_data_structures juce_graphics juce_gui_basics
#                               juce_gui_extra (in JUCE 7 the parameter tree's module,
#                               juce_audio_processors, depends on them, so the state layer brings
#                               them; the editor adds no module of its own)
#   BathyraFrameworkProcessors  juce_audio_processors (the state layer)
#   BathyraFrameworkApp         juce_audio_devices juce_audio_utils (the Standalone app only)
# The plug-in's shared code, the tests, tools and benchmarks link these objects through the layer
# libraries (source/*/CMakeLists.txt) instead of linking the framework's module targets, which would
# compile a module again in every target that links it.
#
# Every object that ends up in one binary with the plug-in's code, the framework's included, is
# compiled with the same settings (BathyraSettings): the framework configuration below, the list of
# modules the plug-in is built from (JUCE_MODULE_AVAILABLE_*, all of them, also where a binary links
# fewer: in the modules of the lower layers nothing depends on the availability of a higher one)
# and the plug-in's own definitions as the framework's plug-in target has them (JucePlugin_*).
#
# The one exception is BathyraFrameworkProcessorsHosting: juce_audio_processors compiled a second
# time with VST3 and LV2 hosting, for programs that load plug-in modules (cmake/BathyraPluginHost.cmake).

add_library(BathyraSettings INTERFACE)
target_compile_definitions(BathyraSettings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<$<CONFIG:Debug>:DEBUG=1> $<$<CONFIG:Debug>:_DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1> $<$<NOT:$<CONFIG:Debug>>:_NDEBUG=1>)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The LV2 URI for every file that asks (the framework defines it for its LV2 wrapper only, and
    # Debian's framework substitutes the plug-in name elsewhere); the Standalone app offers JACK
    # beside ALSA (the JACK library is loaded at run time).
    target_compile_definitions(BathyraSettings INTERFACE LINUX=1
        "JucePlugin_LV2URI=\"${BATHYRA_LV2_URI}\"" JUCE_JACK=1)
endif()
# The plug-in's definitions, as juce_add_plugin gave them to the shared code (identity, formats).
get_target_property(bathyra_plugin_definitions Bathyra COMPILE_DEFINITIONS)
target_compile_definitions(BathyraSettings INTERFACE ${bathyra_plugin_definitions})
target_compile_options(BathyraSettings INTERFACE -Wno-dangling-pointer)
target_link_libraries(BathyraSettings INTERFACE juce::juce_recommended_config_flags)

set_property(GLOBAL PROPERTY BATHYRA_FRAMEWORK_MODULES)

# A static library of the framework modules given (names like juce_core), with what they need to
# compile and link, and the settings above for everything that uses them.
function(bathyra_add_framework_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    # Built where a program needs it (the Standalone app's modules only with the app).
    add_library(${target} STATIC EXCLUDE_FROM_ALL)
    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources ${module} INTERFACE_JUCE_MODULE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY FALSE)
        target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_OPTIONS>)
        # What the module links, but not the modules it depends on: linking a module target would
        # compile its sources (and those of every module below it) into this library again.
        get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            if(TARGET ${link})
                get_target_property(link_sources ${link} INTERFACE_JUCE_MODULE_SOURCES)
                if(link_sources)
                    continue()
                endif()
            endif()
            target_link_libraries(${target} PUBLIC ${link})
        endforeach()
    endforeach()
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${target} PUBLIC BathyraSettings)
    # Linked into the plug-in modules: their symbols stay inside the module.
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The same, for the modules of the plug-in: each may be compiled by one such library only.
function(bathyra_add_plugin_framework_library target)
    get_property(compiled GLOBAL PROPERTY BATHYRA_FRAMEWORK_MODULES)
    foreach(module IN LISTS ARGN)
        if(module IN_LIST compiled)
            message(FATAL_ERROR "${module} is compiled by two framework libraries")
        endif()
        set_property(GLOBAL APPEND PROPERTY BATHYRA_FRAMEWORK_MODULES ${module})
        target_compile_definitions(BathyraSettings INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    bathyra_add_framework_library(${target} MODULES ${ARGN})
endfunction()

bathyra_add_plugin_framework_library(BathyraFrameworkDsp juce_core juce_audio_basics juce_audio_formats juce_dsp)
bathyra_add_plugin_framework_library(BathyraFrameworkGui juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)
bathyra_add_plugin_framework_library(BathyraFrameworkProcessors juce_audio_processors)
bathyra_add_plugin_framework_library(BathyraFrameworkApp juce_audio_devices juce_audio_utils)

target_link_libraries(BathyraFrameworkGui PUBLIC BathyraFrameworkDsp)
target_link_libraries(BathyraFrameworkProcessors PUBLIC BathyraFrameworkGui)
target_link_libraries(BathyraFrameworkApp PUBLIC BathyraFrameworkProcessors)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Debian's framework reads PNG and JPEG pictures with the system's libraries.
    target_link_libraries(BathyraFrameworkGui PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
