# BathyraPluginHost: what a host-side program links (the host-level tests, the soak run, the
# instance benchmark; any program that loads plug-in modules through the framework's VST3 or LV2
# hosting and may build our processor beside them).
#
# The shipped modules carry no hosting code, so the shared code is compiled without it. This
# library is the shared code's objects with the one framework module that hosting changes,
# juce_audio_processors, compiled a second time with VST3 and LV2 hosting switched on (hosting
# changes no class layout of the module's headers, only which classes and functions exist).
# Link it with bathyra_link_plugin_host(target) instead of bathyra_link_shared_code.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(BATHYRA_HOSTING_DEFINITIONS JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
set(bathyra_hosting_sources
    "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp"
    "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp")

add_library(BathyraPluginHost STATIC
    ${bathyra_hosting_sources}
    "$<FILTER:$<TARGET_OBJECTS:Bathyra>,EXCLUDE,/juce_audio_processors/juce_audio_processors(_lv2_libs)?\\.cpp\\.o$>")
set_source_files_properties(${bathyra_hosting_sources} PROPERTIES HEADER_FILE_ONLY FALSE)
target_include_directories(BathyraPluginHost PRIVATE $<TARGET_PROPERTY:Bathyra,INCLUDE_DIRECTORIES>)
target_compile_definitions(BathyraPluginHost PRIVATE
    $<TARGET_PROPERTY:Bathyra,COMPILE_DEFINITIONS>
    ${BATHYRA_HOSTING_DEFINITIONS}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_compile_options(BathyraPluginHost PRIVATE $<TARGET_PROPERTY:Bathyra,COMPILE_OPTIONS>)
# What the shared code's objects need at link time: what a program linking the shared code gets
# (system libraries, the embedded files), without compiling the framework's modules again.
# (The framework links the system's image libraries to the shared code itself.)
target_link_libraries(BathyraPluginHost
    PUBLIC juce::juce_recommended_config_flags
    INTERFACE $<LINK_ONLY:BathyraBinaryData> $<LINK_ONLY:juce::juce_audio_utils>
              $<LINK_ONLY:juce::juce_audio_formats> $<LINK_ONLY:juce::juce_dsp>
              $<LINK_ONLY:juce::pkgconfig_JUCE_IMG_LINUX_DEPS> ${CMAKE_DL_LIBS})
add_dependencies(BathyraPluginHost Bathyra)

function(bathyra_link_plugin_host target)
    target_link_libraries(${target} PRIVATE BathyraPluginHost)
    bathyra_use_shared_code_headers(${target})
    target_compile_definitions(${target} PRIVATE ${BATHYRA_HOSTING_DEFINITIONS})
endfunction()
