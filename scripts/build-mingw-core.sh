#!/bin/sh
# Builds the Qt-free core for Windows with MinGW-w64, so the Win32 serial backend keeps
# compiling on a Linux machine. Output in build-mingw/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-mingw" \
    -DBH35_CORE_ONLY=ON \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build "$root/build-mingw" --target bh35core -j"$(nproc)"
