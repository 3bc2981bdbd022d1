# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), for
# example:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Libraries are taken from TAVRIN_WINDOWS_PREFIX (default: the cache folder
# that scripts/setup-windows fills); programs built here run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRIN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRIN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIN_MINGW_HOST}-windres)

if(NOT TAVRIN_WINDOWS_PREFIX)
  if(DEFINED ENV{TAVRIN_WINDOWS_DEPS})
    set(TAVRIN_WINDOWS_PREFIX "$ENV{TAVRIN_WINDOWS_DEPS}/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TAVRIN_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/tavrin-windows/prefix")
  else()
    set(TAVRIN_WINDOWS_PREFIX "$ENV{HOME}/.cache/tavrin-windows/prefix")
  endif()
endif()
set(TAVRIN_WINDOWS_PREFIX "${TAVRIN_WINDOWS_PREFIX}" CACHE PATH "Where the Windows libraries are installed")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_HOST} ${TAVRIN_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${TAVRIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAVRIN_WINE NAMES wine wine64)
if(TAVRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIN_WINE})
endif()
