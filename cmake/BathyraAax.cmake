# The AAX module: our own small host-facing layer (source/formats/aax) over the same shared code as the
# VST3 module, in an AAX-style bundle:
#   Bathyra_artefacts/<config>/AAX/Bathyra.aaxplugin/Contents/<arch>/Bathyra.aaxplugin
# with the skin in Contents/Resources. Exports exactly the seven entry points.

set(BATHYRA_AAX_SOURCES
    "${PROJECT_SOURCE_DIR}/source/formats/aax/AaxDescription.cpp"
    "${PROJECT_SOURCE_DIR}/source/formats/aax/AaxModule.cpp")

add_library(Bathyra_AAX MODULE ${BATHYRA_AAX_SOURCES})
set_source_files_properties(${BATHYRA_AAX_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wconversion;-Wno-sign-conversion")

# Linked like the framework's format targets: the shared code's objects, its headers and settings.
target_link_libraries(Bathyra_AAX PRIVATE Bathyra)
target_include_directories(Bathyra_AAX PRIVATE
    $<TARGET_PROPERTY:Bathyra,INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(Bathyra_AAX PRIVATE
    $<TARGET_PROPERTY:Bathyra,COMPILE_DEFINITIONS>
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(bathyra_aax_arch "x64")
else()
    set(bathyra_aax_arch "${CMAKE_SYSTEM_PROCESSOR}-linux")
endif()
set(bathyra_aax_bundle "${CMAKE_BINARY_DIR}/Bathyra_artefacts/$<CONFIG>/AAX/Bathyra.aaxplugin")

set_target_properties(Bathyra_AAX PROPERTIES
    OUTPUT_NAME Bathyra
    PREFIX ""
    SUFFIX ".aaxplugin"
    LIBRARY_OUTPUT_DIRECTORY "${bathyra_aax_bundle}/Contents/${bathyra_aax_arch}"
    RUNTIME_OUTPUT_DIRECTORY "${bathyra_aax_bundle}/Contents/${bathyra_aax_arch}"
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(bathyra_aax_map "${PROJECT_SOURCE_DIR}/source/formats/aax/exports-linux.map")
    target_link_options(Bathyra_AAX PRIVATE "-Wl,--no-undefined" "-Wl,--version-script=${bathyra_aax_map}")
    set_property(TARGET Bathyra_AAX APPEND PROPERTY LINK_DEPENDS "${bathyra_aax_map}")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # The entry points are marked dllexport in source/formats/aax/AaxLayer.h; the version resource is the
    # VST3 module's, generated from the same plug-in information.
    get_target_property(bathyra_aax_generated_dir Bathyra JUCE_GENERATED_SOURCES_DIRECTORY)
    set(bathyra_aax_rc "${bathyra_aax_generated_dir}/BathyraAaxVersion.rc")
    add_custom_command(OUTPUT "${bathyra_aax_rc}"
        COMMAND juce::juceaide rcfile "$<TARGET_PROPERTY:Bathyra,JUCE_INFO_FILE>" "${bathyra_aax_rc}"
        VERBATIM)
    target_sources(Bathyra_AAX PRIVATE "${bathyra_aax_rc}")
endif()

bathyra_add_bundle_resources(Bathyra_AAX "${bathyra_aax_bundle}/Contents/Resources")
