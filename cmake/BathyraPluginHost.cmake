# Host-side programs: the host-level tests, the soak run, the side-by-side and instance benchmarks;
# any program that loads plug-in modules through the framework's VST3 or LV2 hosting and may build
# our processor beside them.
#
# The shipped modules carry no hosting code, so the framework's juce_audio_processors is compiled
# without it. Host-side programs take BathyraFrameworkProcessorsHosting in its place: the same module
# compiled a second time with VST3 and LV2 hosting switched on (hosting changes no class layout of
# the module's headers, only which classes and functions exist), so that such a program holds one
# copy of the module. The state layer links whichever of the two its program asks for (the
# BATHYRA_PLUGIN_HOST property, set by bathyra_link_plugin_host); every other module is the one
# build of the plug-in's.

set(BATHYRA_HOSTING_DEFINITIONS JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT BATHYRA_BUILD_TESTS)
    return()
endif()

bathyra_add_framework_library(BathyraFrameworkProcessorsHosting
    MODULES juce_audio_processors DEFINITIONS ${BATHYRA_HOSTING_DEFINITIONS})
target_link_libraries(BathyraFrameworkProcessorsHosting PUBLIC BathyraFrameworkGui ${CMAKE_DL_LIBS})

# `target` links our processor and everything below it, with the framework's plug-in hosting.
function(bathyra_link_plugin_host target)
    set_target_properties(${target} PROPERTIES BATHYRA_PLUGIN_HOST ON)
    target_link_libraries(${target} PRIVATE BathyraProcessor ${CMAKE_DL_LIBS})
    target_compile_definitions(${target} PRIVATE ${BATHYRA_HOSTING_DEFINITIONS})
endfunction()
