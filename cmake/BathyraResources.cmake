# The skin pictures the editor draws are drawn at build time by tools/skingen, a program for the
# build machine. A native build makes it and runs it (target BathyraSkin, pictures in
# ${CMAKE_BINARY_DIR}/skin); a cross-build cannot run what it compiles, so it is handed the folder
# a native build drew (BATHYRA_NATIVE_SKIN_DIR; scripts/build-windows.sh does that). A native build
# may be handed one too: scripts/test.sh gives the AddressSanitizer build the main build's, so that
# the same pictures are not drawn again at the sanitizer's speed (the generator is still built
# there, for the editor tests that run it).

set(BATHYRA_NATIVE_SKIN_DIR "" CACHE PATH "Skin pictures drawn by a native build's BathyraSkin target")
if(CMAKE_CROSSCOMPILING OR BATHYRA_NATIVE_SKIN_DIR)
    if(NOT EXISTS "${BATHYRA_NATIVE_SKIN_DIR}/Bathyra_Base.png")
        message(FATAL_ERROR "A cross-build needs the skin drawn by a native build: pass "
                            "-DBATHYRA_NATIVE_SKIN_DIR=<native build>/skin (scripts/build-windows.sh does)")
    endif()
    set(BATHYRA_SKIN_OUTPUT_DIR "${BATHYRA_NATIVE_SKIN_DIR}")
    add_custom_target(BathyraSkin)
else()
    set(BATHYRA_SKIN_OUTPUT_DIR "${CMAKE_BINARY_DIR}/skin")
endif()
if(NOT CMAKE_CROSSCOMPILING)
    add_subdirectory(tools/skingen)
endif()

# Fills `resources_dir` after every build of `target` with exactly what the bundle ships beside its
# module: the skin pictures (the Filmstrips folder included) and the font's licence. The folder is
# made anew each time, so nothing left from an earlier build stays in it.
function(bathyra_add_bundle_resources target resources_dir)
    add_dependencies(${target} BathyraSkin)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${resources_dir}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${resources_dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${BATHYRA_SKIN_OUTPUT_DIR}" "${resources_dir}"
        COMMAND ${CMAKE_COMMAND} -E copy "${BATHYRA_FONT_LICENCE}" "${resources_dir}/DMSans-OFL.txt"
        VERBATIM)
endfunction()
