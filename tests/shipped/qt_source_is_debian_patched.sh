#!/bin/sh
# scripts/build-mingw-qt.sh builds Qt from Debian's patched tree, and refuses a source whose
# files are not those the .dsc names. With the qt6-base source of the host Qt's version
# (downloaded once into BH35_QT_CACHE/sources, as scripts/build-mingw.sh keeps it):
# - `build-mingw-qt.sh --unpack` leaves a tree with every patch of debian/patches/series
#   applied, among them the fix of CVE-2023-32763: a line only the patched qtextlayout.cpp has,
#   where the upstream tarball has the unchecked addition;
# - a copy whose Debian tarball is altered by one byte is refused before anything is built.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${BH35_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/bh35q}
. "$root/scripts/deb-src.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
version=${deb_version%%+*}
sources=$cache/sources/qt6-base
ensure_deb_src >/dev/null
download_source qt6-base "$deb_version" "$sources" || fail "qt6-base $deb_version could not be downloaded"
dsc=$(dsc_of qt6-base "$deb_version" "$sources")

"$root/scripts/build-mingw-qt.sh" --unpack "$work/good" "$dsc" || fail "the patched tree was refused"
tree=$work/good/qtbase-everywhere-src-$version
layout=$tree/src/gui/text/qtextlayout.cpp
grep -q 'if (qAddOverflow(eng->maxWidth, line.textWidth, &eng->maxWidth))' "$layout" ||
    fail "$layout has no fix of CVE-2023-32763"
if grep -q '^        eng->maxWidth += line.textWidth;$' "$layout"; then
    fail "$layout still has the unchecked addition"
fi
grep -qx 'cve-2023-32763.diff' "$tree/.pc/applied-patches" || fail "cve-2023-32763.diff is not recorded as applied"
# The upstream tarball alone has the unchecked line: the fix is the series', not upstream's.
orig=$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\.orig\.tar\.[a-z]*\)$/\1/p' "$dsc" | head -n 1)
tar -xOf "$sources/$orig" "qtbase-everywhere-src-$version/src/gui/text/qtextlayout.cpp" |
    grep -q '^        eng->maxWidth += line.textWidth;$' || fail "the upstream $orig already has the fix"
echo "qt6-base $deb_version: Debian's series applied ($(grep -c . "$tree/.pc/applied-patches") patches)," \
     "CVE-2023-32763 fixed in qtextlayout.cpp, unfixed in $orig"

# One byte changed in the Debian tarball: dpkg-source checks it against the .dsc and refuses.
mkdir "$work/bad"
for f in $(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\)$/\1/p' "$dsc") "$(basename "$dsc")"; do
    cp "$sources/$f" "$work/bad/"
done
debian=$(ls "$work"/bad/*.debian.tar.*)
printf 'X' | dd of="$debian" bs=1 seek=100 conv=notrunc 2>/dev/null
if "$root/scripts/build-mingw-qt.sh" --unpack "$work/bad/out" "$work/bad/$(basename "$dsc")" >"$work/bad.log" 2>&1; then
    fail "a source whose Debian tarball differs from its .dsc was unpacked"
fi
grep -q 'dpkg-source refused' "$work/bad.log" || { cat "$work/bad.log"; fail "refused, but not by the .dsc's check"; }
echo "a Debian tarball altered by one byte: refused ($(grep -m1 -i 'checksum\|sha256' "$work/bad.log" || true))"
