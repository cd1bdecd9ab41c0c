#!/bin/sh
# Cross-builds SQLite for 64-bit Windows from a .dsc of Debian's source package sqlite3 (its
# tarballs checked against the .dsc and Debian's patch series applied by dpkg-source;
# scripts/build-mingw.sh downloads it) into DIR: include/sqlite3.h, lib/libsqlite3.a, VERSION
# (SQLITE_VERSION) and BH35Q_SOURCE (the Debian source built), DIR/.bh35q-complete last. The
# amalgamation is made by the package's own build for this machine (it needs tclsh), then
# compiled with the MinGW-w64 C compiler.
#   scripts/build-mingw-sqlite.sh DIR DSC     (about a minute)
set -eu
dir=${1:?usage: build-mingw-sqlite.sh DIR DSC}
dsc=${2:?usage: build-mingw-sqlite.sh DIR DSC}
cc=x86_64-w64-mingw32-gcc-posix

# shellcheck source=scripts/deb-src.sh
. "$(dirname "$0")/deb-src.sh"

rm -rf "$dir"
mkdir -p "$dir/include" "$dir/lib"
dir=$(cd "$dir" && pwd)
src=$dir/source
unpack_source "$dsc" "$src"

# The amalgamation, made by the package's build for this machine.
mkdir -p "$dir/host"
cd "$dir/host"
"$src/configure" --disable-tcl >"$dir/configure.log" 2>&1
make sqlite3.c >"$dir/make.log" 2>&1

# The library for Windows: thread-safe, no loadable extensions.
"$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o "$dir/host/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$dir/lib/libsqlite3.a" "$dir/host/sqlite3.o"
cp sqlite3.h sqlite3ext.h "$dir/include/"
sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' sqlite3.h >"$dir/VERSION"
echo "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)" \
     "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" >"$dir/BH35Q_SOURCE"
cd "$dir"
rm -rf "$src" "$src.unpack.log" "$dir/host"
touch "$dir/.bh35q-complete"
echo "build-mingw-sqlite.sh: SQLite $(cat "$dir/VERSION") ($(cat "$dir/BH35Q_SOURCE")) for Windows in $dir"
