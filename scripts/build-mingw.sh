#!/bin/sh
# Cross-builds the program for Windows with MinGW-w64 into build-mingw/, in one build: the
# core with the Win32 serial backend, the command-line tool and the GoogleTest tests, each
# .exe of them standing alone; and, with Qt for Windows, the window and its Qt Test suites.
# scripts/wine-tests.sh runs the tests under Wine.
#
# build-mingw/BH35_Q/ is then the folder that runs as it is on Windows (and from which
# scripts/build-msi.sh makes the MSI): bh35q.exe, bh35q-cli.exe, the Qt DLLs with the
# platform and style plugins, the MinGW runtime DLLs the Qt DLLs need, Qt's Czech texts in
# translations/, and the manual pages as text in doc/.
#
# Qt for Windows: the prebuilt copy in ../shared/prebuilt/ (BH35_PREBUILT names another
# folder) when its checksum holds and its version is the host Qt's; otherwise built from
# Debian's source with scripts/build-mingw-qt.sh (38 minutes here on 2 cores). Either is unpacked
# once into BH35_QT_CACHE (~/.cache/bh35q by default), outside the clone, and found there by
# the next build. BH35_NO_QT=1 builds the Qt-free part alone, as before.
#
# SQLite, for the history, is cross-built from Debian's own source package sqlite3 (apt's
# source client, with a deb-src entry added when the system has none) and kept in
# build-mingw/sqlite3/: a rerun finds it there and builds it no more.
#
# libpq, the client of the central history server, is cross-built static with a static
# OpenSSL from Debian's own source packages postgresql-15 and openssl by
# scripts/build-mingw-libpq.sh (~15 minutes on 2 cores), once, into BH35_QT_CACHE beside Qt
# (libpq-<version>-mingw-w64, the version of the postgresql-15 source apt offers), and handed
# to CMake's find_package(PostgreSQL); cmake/libpq-static-win32.cmake adds what it links.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-mingw
mingw=x86_64-w64-mingw32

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

cache=${BH35_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/bh35q}

pgversion=$(apt-cache showsrc postgresql-15 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
pgversion=${pgversion%%-*}
[ -n "$pgversion" ] || { echo "build-mingw.sh: apt knows no source of postgresql-15" >&2; exit 1; }
libpq=$cache/libpq-$pgversion-mingw-w64
if [ ! -f "$libpq/.bh35q-complete" ]; then
    "$root/scripts/build-mingw-libpq.sh" "$libpq"
fi

# Qt for Windows, of the host Qt's version.
qt=
if [ "${BH35_NO_QT:-0}" != 1 ]; then
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    version=${version%%+*}
    name=qt-$version-mingw-w64
    prebuilt=${BH35_PREBUILT:-$root/../shared/prebuilt}
    qt=$cache/$name
    if [ ! -f "$qt/.bh35q-unpacked" ]; then
        mkdir -p "$cache"
        rm -rf "$qt"
        if [ ! -f "$prebuilt/$name.tar.xz" ]; then
            why="no $prebuilt/$name.tar.xz"
        elif ! (cd "$prebuilt" && grep " $name.tar.xz\$" SHA256SUMS | sha256sum -c --status -); then
            why="$prebuilt/$name.tar.xz does not match its SHA256SUMS"
        else
            why=
        fi
        if [ -z "$why" ]; then
            echo "build-mingw.sh: Qt $version for Windows from $prebuilt/$name.tar.xz"
            tar -xJf "$prebuilt/$name.tar.xz" -C "$cache"
        else
            echo "build-mingw.sh: $why; building Qt $version for Windows from Debian's" \
                 "source into $cache (about 40 minutes on 2 cores)"
            "$root/scripts/build-mingw-qt.sh" "$cache/source"
            tar -xJf "$cache/source/$name.tar.xz" -C "$cache"
            rm -rf "$cache/source"
        fi
        touch "$qt/.bh35q-unpacked"
    fi
fi

# ccache, where installed: its cache is CCACHE_DIR's (ccache's own default otherwise), never
# in the clone.
launcher=
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

if [ -n "$qt" ]; then
    # Qt's toolchain file finds Qt for Windows and the host Qt's tools (moc, rcc), and chains
    # the project's MinGW toolchain file.
    toolchain="-DCMAKE_TOOLCHAIN_FILE=$qt/lib/cmake/Qt6/qt.toolchain.cmake
               -DQT_CHAINLOAD_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake
               -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
               -DBH35_CORE_ONLY=OFF"
else
    toolchain="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake -DBH35_CORE_ONLY=ON"
fi
# shellcheck disable=SC2086  # the option lists split on purpose
cmake -S "$root" -B "$build" $toolchain $launcher \
    -DSQLite3_INCLUDE_DIR="$sqlite/include" \
    -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
    -DPostgreSQL_INCLUDE_DIR="$libpq/include" \
    -DPostgreSQL_LIBRARY="$libpq/lib/libpq.a" \
    -Dnlohmann_json_DIR="$json/share/cmake/nlohmann_json" \
    -DBH35_GTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
# Arguments name targets to build; all of them without.
if [ $# -gt 0 ]; then
    cmake --build "$build" -j"${JOBS:-2}" --target "$@"
else
    cmake --build "$build" -j"${JOBS:-2}"
fi

# The programs without Qt stand alone: none may need a MinGW runtime DLL (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1), which a bare Windows machine does not have. The window
# and its tests have those DLLs beside them (below, and scripts/wine-tests.sh).
find "$build" -path "$build/wineprefix" -prune -o -path "$build/BH35_Q" -prune \
    -o -path '*/CMakeFiles' -prune -o -name '*.exe' -print | while read -r exe; do
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -q 'DLL Name: Qt6'; then
        continue
    fi
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -i 'DLL Name: lib'; then
        echo "build-mingw.sh: $exe needs the DLLs above" >&2
        exit 1
    fi
done

[ -n "$qt" ] && [ -f "$build/bh35q.exe" ] || exit 0

# The folder that runs as it is.
dist=$build/BH35_Q
runtime=$(dirname "$($mingw-g++-posix -print-file-name=libstdc++-6.dll)")
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/styles" "$dist/translations" "$dist/doc"
cp "$build/bh35q.exe" "$build/bh35q-cli.exe" "$dist/"
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6PrintSupport; do
    cp "$qt/bin/$dll.dll" "$dist/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" \
   "/usr/$mingw/lib/libwinpthread-1.dll" "$dist/"
# Qt's own texts in Czech (Debian's qt6-translations-l10n), where the window looks for them.
cp /usr/share/qt6/translations/qtbase_cs.qm "$dist/translations/"
# The manual pages as text with Windows line ends.
for page in "$root"/docs/man/bh35q.1 "$root"/docs/man/bh35q-cli.1; do
    base=$(basename "$page")
    MANWIDTH=80 man -l -E UTF-8 "$page" 2>/dev/null | col -bx | sed 's/$/\r/' >"$dist/doc/${base%.*}.txt"
done
# Every DLL a program or plugin here imports is in the folder or is the system's.
for file in "$dist"/*.exe "$dist"/*.dll "$dist"/platforms/*.dll "$dist"/styles/*.dll; do
    $mingw-objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | while read -r dll; do
        case "$dll" in
            Qt6*|lib*) [ -f "$dist/$dll" ] || { echo "build-mingw.sh: $file needs $dll" >&2; exit 1; } ;;
        esac
    done
done
echo "build-mingw.sh: the window for Windows in $dist"
