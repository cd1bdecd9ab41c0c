#!/bin/sh
# Cross-builds the Qt-free part for Windows with MinGW-w64 into build-mingw/: the core with
# the Win32 serial backend, the command-line tool, and the GoogleTest tests, every .exe
# linked statically. scripts/wine-tests.sh runs the tests under Wine.
#
# SQLite, for the history, is cross-built from Debian's own source package sqlite3 (apt's
# source client, with a deb-src entry added when the system has none) and kept in
# build-mingw/sqlite3/: a rerun finds it there and builds it no more.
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

sqlite=$build/sqlite3
if [ ! -f "$sqlite/lib/libsqlite3.a" ] || [ ! -f "$sqlite/include/sqlite3.h" ]; then
    "$root/scripts/build-mingw-sqlite.sh" "$sqlite"
fi

cmake -S "$root" -B "$build" \
    -DBH35_CORE_ONLY=ON \
    -DSQLite3_INCLUDE_DIR="$sqlite/include" \
    -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
    -Dnlohmann_json_DIR="$json/share/cmake/nlohmann_json" \
    -DBH35_GTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
# Arguments name targets to build; all of them without.
if [ $# -gt 0 ]; then
    cmake --build "$root/build-mingw" -j"${JOBS:-2}" --target "$@"
else
    cmake --build "$root/build-mingw" -j"${JOBS:-2}"
fi

# Each .exe stands alone: none may need a MinGW runtime DLL (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1), which a bare Windows machine does not have.
find "$root/build-mingw" -path "$root/build-mingw/wineprefix" -prune -o -path '*/CMakeFiles' -prune \
    -o -name '*.exe' -print | while read -r exe; do
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -i 'DLL Name: lib'; then
        echo "build-mingw.sh: $exe needs the DLLs above" >&2
        exit 1
    fi
done
