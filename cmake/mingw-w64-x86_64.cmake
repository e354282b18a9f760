# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads variant).
# Static runtime, so the module imports only system DLLs; programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BATHYRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BATHYRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BATHYRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BATHYRA_MINGW_PREFIX}-windres)
set(CMAKE_AR ${BATHYRA_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BATHYRA_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${BATHYRA_MINGW_PREFIX})
# Extra prefixes (the static libpng/libjpeg cache) are searched like the sysroot.
if(DEFINED ENV{BATHYRA_MINGW_DEPS})
    list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{BATHYRA_MINGW_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
