#!/bin/sh
# Cross-builds the program for Windows with MinGW-w64 into build-mingw/, in one build: the
# core with the Win32 serial backend, the command-line tool and the GoogleTest tests, each
# .exe of them standing alone; and, with Qt for Windows, the window and its Qt Test suites.
# scripts/wine-tests.sh runs the tests under Wine.
#
# build-mingw/BH35_Q/ is then the folder that runs as it is on Windows (and from which
# scripts/build-msi.sh makes the MSI): bh35q.exe, bh35q-cli.exe, the Qt DLLs with the
# platform and style plugins, the MinGW runtime DLLs the Qt DLLs need, Qt's Czech texts in
# translations/, the manual pages as text in doc/, and the bill of materials bh35q.cdx.json.
#
# Every library linked in or shipped beside the programs comes from Debian's own source
# package, unpacked by dpkg-source (the tarballs checked against the .dsc, which apt checks
# against the archive's signed index, and Debian's patch series applied and checked), of the
# newest version apt lists; when that cannot be downloaded, the next older, with a banner on
# standard error that names both (and in build-mingw/older-sources.txt, which CI prints at
# its end). Each library is built once into BH35_QT_CACHE (~/.cache/bh35q by default),
# outside the clone, in a folder named by the Debian source version and a hash of the scripts
# that build it: a newer source or a changed script builds it anew. The downloaded sources
# stay in BH35_QT_CACHE/sources.
#
# - SQLite, for the history: sqlite3, by scripts/build-mingw-sqlite.sh.
# - libpq, the client of the central history server, static with a static OpenSSL: openssl
#   by scripts/build-mingw-openssl.sh and postgresql-15 by scripts/build-mingw-libpq.sh
#   (about 8 minutes together on 2 cores), handed to CMake's find_package(PostgreSQL);
#   cmake/libpq-static-win32.cmake adds what it links.
# - Qt for Windows, of the host Qt's upstream version: the prebuilt archive in
#   ../shared/prebuilt/ (BH35_PREBUILT names another folder) or in BH35_QT_CACHE, when its
#   SHA-256 is the one packaging/windows/qt-prebuilt.pin gives and the Debian source it was
#   built from is the newest apt lists; otherwise built from that source by
#   scripts/build-mingw-qt.sh (38 minutes here on 2 cores), with a banner that says why.
#   BH35_NO_QT=1 builds the Qt-free part alone.
#
# CMake reads what each folder records of its source (BH35Q_SOURCE) into the bill of
# materials, build-mingw/bh35q.cdx.json, and into what --version --verbose and the About box
# show.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-mingw
mingw=x86_64-w64-mingw32
cache=${BH35_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/bh35q}
sources=$cache/sources
mkdir -p "$cache" "$build"

# nlohmann/json is header-only, but Debian installs it for the host only. The cross build
# gets a prefix of its own holding just those headers and the package's CMake files, so
# no other host header can reach the MinGW compiler.
json=$build/nlohmann-json
mkdir -p "$json/include" "$json/share/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$json/include/nlohmann"
cp /usr/share/cmake/nlohmann_json/*.cmake "$json/share/cmake/nlohmann_json/"

# shellcheck source=scripts/deb-src.sh
. "$root/scripts/deb-src.sh"
BH35_OLDER_SOURCES=$build/older-sources.txt
export BH35_OLDER_SOURCES
rm -f "$BH35_OLDER_SOURCES"
# Said again at the end, where it is not lost among the build's lines.
older_sources_again() {
    if [ -s "$BH35_OLDER_SOURCES" ]; then
        echo "build-mingw.sh: BUILT FROM OLDER SOURCES THAN APT LISTS (see the banners above):" >&2
        sed 's/^/    /' "$BH35_OLDER_SOURCES" >&2
    fi
}
trap older_sources_again EXIT

# apt's source client needs deb-src entries; dpkg-source unpacks, perl runs OpenSSL's
# Configure and PostgreSQL's generators, tclsh makes SQLite's amalgamation.
ensure_deb_src
missing=""
command -v dpkg-source >/dev/null || missing="$missing dpkg-dev"
command -v perl >/dev/null || missing="$missing perl"
command -v make >/dev/null || missing="$missing make"
command -v tclsh >/dev/null || missing="$missing tcl"
command -v flock >/dev/null || missing="$missing util-linux"
command -v "$mingw-gcc-posix" >/dev/null || missing="$missing gcc-mingw-w64-x86-64"
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086  # one package a word
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y --no-install-recommends $missing
fi

# fetch PKG VERSION: downloads that source into $sources/PKG and sets dsc to its .dsc;
# returns 2 when it cannot be had.
fetch() {
    if download_source "$1" "$2" "$sources/$1"; then
        dsc=$(dsc_of "$1" "$2" "$sources/$1")
        return 0
    fi
    echo "build-mingw.sh: $1 $2 could not be downloaded; see $sources/$1/apt-source.log" >&2
    return 2
}

# cached LABEL PKG [UPSTREAM]: sets $cached to the folder of LABEL built from source package
# PKG (of upstream version UPSTREAM only, when given). For each version apt lists, newest
# first: BH35_QT_CACHE/LABEL-VERSION-KEY when complete, else built there by make_LABEL
# VERSION, which returns 2 when the source cannot be downloaded (then the next older is
# tried). key_LABEL VERSION gives KEY. Two builds of one folder at once wait for each other.
cached() {
    label=$1 pkg=$2
    versions=$(source_versions "$pkg" "${3:-}")
    if [ -z "$versions" ]; then
        echo "build-mingw.sh: apt knows no source of $pkg ${3:-}; apt-get update?" >&2
        exit 1
    fi
    newest=$(echo "$versions" | head -n 1)
    missed=""
    for version in $versions; do
        cached=$cache/$label-$version-$("key_$label" "$version")
        exec 9>"$cached.lock"
        flock 9
        if [ -f "$cached/.bh35q-complete" ]; then
            echo "build-mingw.sh: $label $(cat "$cached/VERSION") ($(cat "$cached/BH35Q_SOURCE")) from $cached"
        else
            rc=0
            "make_$label" "$version" || rc=$?
            if [ "$rc" = 2 ]; then
                missed="$missed $version"
                exec 9>&-
                continue
            fi
            [ "$rc" = 0 ] || exit "$rc"
        fi
        exec 9>&-
        if [ "$version" != "$newest" ]; then
            older_source_banner "$pkg" "$version" "$newest" "not downloadable:$missed"
        fi
        return 0
    done
    echo "build-mingw.sh: no version of $pkg could be downloaded:" "$(echo "$versions" | tr '\n' ' ')" >&2
    exit 1
}

key_sqlite() { files_key "$root/scripts/build-mingw-sqlite.sh" "$root/scripts/deb-src.sh"; }
make_sqlite() {
    fetch sqlite3 "$1" || return
    "$root/scripts/build-mingw-sqlite.sh" "$cached" "$dsc"
}
key_openssl() { files_key "$root/scripts/build-mingw-openssl.sh" "$root/scripts/deb-src.sh"; }
make_openssl() {
    fetch openssl "$1" || return
    "$root/scripts/build-mingw-openssl.sh" "$cached" "$dsc"
}
# libpq carries the OpenSSL it was built with: that folder's name is part of its key.
key_libpq() {
    echo "$openssl" | cat "$root/scripts/build-mingw-libpq.sh" "$root/scripts/deb-src.sh" - |
        sha256sum | cut -c1-12
}
make_libpq() {
    fetch postgresql-15 "$1" || return
    "$root/scripts/build-mingw-libpq.sh" "$cached" "$dsc" "$openssl"
}

cached sqlite sqlite3
sqlite=$cached
cached openssl openssl
openssl=$cached
cached libpq postgresql-15
libpq=$cached

# Qt for Windows, of the host Qt's upstream version (its tools, moc and rcc, are the host's).
qt=
if [ "${BH35_NO_QT:-0}" != 1 ]; then
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    qt_version=${qt_version%%+*}
    name=qt-$qt_version-mingw-w64
    prebuilt=${BH35_PREBUILT:-$root/../shared/prebuilt}
    # The pin: the archive's SHA-256 and the Debian source it was built from.
    pin=$(awk -v name="$name.tar.xz" '$1 == name { print $2, $3, $4 }' "$root/packaging/windows/qt-prebuilt.pin")
    pin_sha=$(echo "$pin" | cut -s -d' ' -f1)
    pin_source=$(echo "$pin" | cut -s -d' ' -f2-)
    pin_version=$(echo "$pin" | cut -s -d' ' -f3)
    # The first archive of that name with the pinned SHA-256: the shared prebuilt copy, or one
    # put into the cache folder. A checksum file beside an archive is no pin.
    pinned=""
    not_pinned=""
    for archive in "$prebuilt/$name.tar.xz" "$cache/$name.tar.xz"; do
        if [ ! -f "$archive" ] || [ -z "$pin_sha" ]; then continue; fi
        sha=$(sha256sum "$archive" | cut -d' ' -f1)
        if [ "$sha" = "$pin_sha" ]; then
            pinned=$archive
            break
        fi
        not_pinned="$not_pinned $archive has SHA-256 $sha;"
    done
    key_qt() {
        if [ -n "$pinned" ] && [ "$1" = "$pin_version" ]; then
            echo "prebuilt-$(echo "$pin_sha" | cut -c1-12)"
        else
            files_key "$root/scripts/build-mingw-qt.sh" "$root/scripts/deb-src.sh" \
                      "$root/cmake/mingw-w64-x86_64.cmake"
        fi
    }
    make_qt() {
        rm -rf "$cached" "$cached.work"
        mkdir -p "$cached.work"
        if [ -n "$pinned" ] && [ "$1" = "$pin_version" ]; then
            echo "build-mingw.sh: Qt $qt_version for Windows from $pinned ($pin_source," \
                 "its SHA-256 as packaging/windows/qt-prebuilt.pin pins it)"
            tar -xJf "$pinned" -C "$cached.work"
            echo "$pin_source" >"$cached.work/$name/BH35Q_SOURCE"
        else
            if [ -z "$pin_sha" ]; then
                why="packaging/windows/qt-prebuilt.pin pins no $name.tar.xz"
            elif [ -n "$pinned" ]; then
                why="it is built from $pin_source, and qt6-base $1 is newer"
            elif [ -n "$not_pinned" ]; then
                why="the pin is SHA-256 $pin_sha, but$not_pinned"
            else
                why="there is no $name.tar.xz in $prebuilt or $cache"
            fi
            {
                echo
                echo "######################################################################"
                echo "##  QT $qt_version FOR WINDOWS IS BUILT FROM SOURCE: about 40 minutes on 2 cores"
                echo "##  The prebuilt archive is not taken: $why"
                echo "######################################################################"
                echo
            } >&2
            fetch qt6-base "$1" || return
            "$root/scripts/build-mingw-qt.sh" "$cached.work/source" "$dsc"
            tar -xJf "$cached.work/source/$name.tar.xz" -C "$cached.work"
        fi
        mv "$cached.work/$name" "$cached"
        rm -rf "$cached.work"
        echo "$qt_version" >"$cached/VERSION"
        touch "$cached/.bh35q-complete"
    }
    cached qt qt6-base "$qt_version"
    qt=$cached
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
# A build folder configured with another Qt (an older or unpatched one) would keep it: CMake
# caches the Qt it found. The cache is dropped then, so the Qt chosen above is the one used
# (the objects stay, and ccache compiles again only what the other Qt's headers change).
if [ -f "$build/CMakeCache.txt" ] &&
   [ "$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1|p' "$build/CMakeCache.txt")" != "$qt" ]; then
    echo "build-mingw.sh: $build was configured with another Qt; configured afresh" >&2
    rm -f "$build/CMakeCache.txt"
fi
# shellcheck disable=SC2086  # the option lists split on purpose
cmake -S "$root" -B "$build" $toolchain $launcher \
    -DSQLite3_INCLUDE_DIR="$sqlite/include" \
    -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
    -DPostgreSQL_INCLUDE_DIR="$libpq/include" \
    -DPostgreSQL_LIBRARY="$libpq/lib/libpq.a" \
    -DBH35_OLDER_SOURCES_FILE="$BH35_OLDER_SOURCES" \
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
# What the folder carries, with the versions and Debian sources (CMake wrote it).
cp "$build/bh35q.cdx.json" "$dist/"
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
