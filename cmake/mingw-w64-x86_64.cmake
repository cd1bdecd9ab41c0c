# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64).
# The -posix compilers, because the core uses std::thread, std::mutex and this_thread.
# The window's build chains this file from Qt's own toolchain file (scripts/build-mingw.sh),
# and scripts/build-mingw-qt.sh builds Qt for Windows with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_AR /usr/bin/${MINGW_PREFIX}-ar CACHE FILEPATH "ar")
set(CMAKE_RANLIB /usr/bin/${MINGW_PREFIX}-ranlib CACHE FILEPATH "ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Which programs stand alone (the C++ runtime and the threads library linked in) and which
# share the MinGW runtime DLLs with Qt is settled per program in CMakeLists.txt.

# ctest runs the tests under Wine where it is installed (scripts/wine-tests.sh); not while
# Qt itself is built with this file.
if(NOT BH35_NO_EMULATOR)
  find_program(BH35_WINE NAMES wine)
  if(BH35_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BH35_WINE})
  endif()
endif()
