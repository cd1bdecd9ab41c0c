#!/bin/sh
# Cross-builds SQLite for 64-bit Windows from Debian's source package sqlite3 into DIR
# (include/sqlite3.h, lib/libsqlite3.a): the sources fetched with `apt-get source` (a
# deb-src entry mirroring the system's own entries is added when there is none), the
# amalgamation made by the package's own build for this machine (it needs tclsh), then
# compiled with the MinGW-w64 C compiler. scripts/build-mingw.sh calls it once and keeps DIR.
set -eu
dir=${1:?usage: build-mingw-sqlite.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cc=x86_64-w64-mingw32-gcc-posix

# shellcheck source=scripts/deb-src.sh
. "$(dirname "$0")/deb-src.sh"

# apt's source client needs deb-src entries.
ensure_deb_src
# dpkg-source unpacks the package; tclsh makes the amalgamation.
missing=""
command -v dpkg-source >/dev/null || missing="$missing dpkg-dev"
command -v tclsh >/dev/null || missing="$missing tcl"
command -v "$cc" >/dev/null || missing="$missing gcc-mingw-w64-x86-64"
if [ -n "$missing" ]; then
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y --no-install-recommends $missing
fi

work=$dir/source
rm -rf "$work"
mkdir -p "$work"
cd "$work"
apt-get source -qq sqlite3 >"$dir/apt-source.log" 2>&1 || {
    cat "$dir/apt-source.log" >&2
    exit 1
}
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
[ -n "$src" ] || { echo "build-mingw-sqlite.sh: apt-get source gave no sqlite3 folder" >&2; exit 1; }

# The amalgamation, made by the package's build for this machine.
mkdir -p "$work/host"
cd "$work/host"
"$src/configure" --disable-tcl >"$dir/configure.log" 2>&1
make sqlite3.c >"$dir/make.log" 2>&1

# The library for Windows: thread-safe, no loadable extensions.
mkdir -p "$dir/include" "$dir/lib"
"$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o "$work/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$dir/lib/libsqlite3.a" "$work/sqlite3.o"
cp sqlite3.h sqlite3ext.h "$dir/include/"
sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' sqlite3.h >"$dir/VERSION"
rm -rf "$work"
echo "build-mingw-sqlite.sh: SQLite $(cat "$dir/VERSION") for Windows in $dir"
