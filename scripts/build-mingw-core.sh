#!/bin/sh
# Builds the Qt-free core for Windows with MinGW-w64, so the Win32 serial backend keeps
# compiling on a Linux machine. Output in build-mingw/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-mingw

# nlohmann/json is header-only, but Debian installs it for the host only. The cross build
# gets a prefix of its own holding just those headers and the package's CMake files, so
# no other host header can reach the MinGW compiler.
json=$build/nlohmann-json
mkdir -p "$json/include" "$json/share/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$json/include/nlohmann"
cp /usr/share/cmake/nlohmann_json/*.cmake "$json/share/cmake/nlohmann_json/"

cmake -S "$root" -B "$build" \
    -DBH35_CORE_ONLY=ON \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -Dnlohmann_json_DIR="$json/share/cmake/nlohmann_json"
cmake --build "$build" --target bh35core -j"$(nproc)"
