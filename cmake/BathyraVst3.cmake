# VST3 module details the framework's CMake does not set up on its own:
# our factory in front of the framework's (a third, compatibility class), the SDK version string
# published in the class information, the exported symbol set, the bundle's resource folder and,
# for Windows builds, the module's version resource.

set(BATHYRA_VST3_WRAPPER_SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
if(NOT JUCE_MODULES_DIR OR NOT EXISTS "${BATHYRA_VST3_WRAPPER_SOURCE}")
    message(FATAL_ERROR "JUCE's VST3 wrapper source not found (JUCE_MODULES_DIR='${JUCE_MODULES_DIR}')")
endif()

if(TARGET Bathyra_VST3)
    # The framework's wrapper is compiled through source/formats/vst3/Vst3Wrapper.cpp instead, which
    # renames its factory entry point so that ours can stand in front of it.
    set_source_files_properties("${BATHYRA_VST3_WRAPPER_SOURCE}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources(Bathyra_VST3 PRIVATE
        "${PROJECT_SOURCE_DIR}/source/formats/vst3/Vst3Wrapper.cpp"
        "${PROJECT_SOURCE_DIR}/source/formats/vst3/Vst3Factory.cpp")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/source/formats/vst3/Vst3Factory.cpp"
        PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
    target_compile_definitions(Bathyra_VST3 PRIVATE "kVstVersionString=\"VST 3.7.8\"")

    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(Bathyra_VST3 PRIVATE
            "-Wl,--version-script=${PROJECT_SOURCE_DIR}/source/formats/vst3/exports-linux.map")
        set_property(TARGET Bathyra_VST3 APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/source/formats/vst3/exports-linux.map")
        set(bathyra_vst3_contents "$<TARGET_FILE_DIR:Bathyra_VST3>/..")
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        # The framework adds its VERSIONINFO resource to applications only; the module needs it too.
        get_target_property(bathyra_generated_dir Bathyra JUCE_GENERATED_SOURCES_DIRECTORY)
        set(bathyra_rc "${bathyra_generated_dir}/BathyraVersion.rc")
        add_custom_command(OUTPUT "${bathyra_rc}"
            COMMAND juce::juceaide rcfile "$<TARGET_PROPERTY:Bathyra,JUCE_INFO_FILE>" "${bathyra_rc}"
            VERBATIM)
        target_sources(Bathyra_VST3 PRIVATE "${bathyra_rc}")
        set(bathyra_vst3_contents "$<TARGET_FILE_DIR:Bathyra_VST3>/..")
    endif()

    if(bathyra_vst3_contents)
        bathyra_add_bundle_resources(Bathyra_VST3 "${bathyra_vst3_contents}/Resources")
    endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/BathyraWindows.cmake)
