#!/bin/sh
# Makes the Windows installer build-mingw/bh35q-VERSION-x64.msi with wixl (Debian's msitools)
# from build-mingw/BH35_Q/, the folder scripts/build-mingw.sh leaves, and
# packaging/windows/bh35q.wxs. VERSION is the project's unless given (the Wine rows build a
# newer one to show the upgrade). Prints the path of the MSI.
#   scripts/build-msi.sh [VERSION] [OUTPUT]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-mingw
dist=$build/BH35_Q
[ -f "$dist/bh35q.exe" ] || { echo "build-msi.sh: no $dist/bh35q.exe; run scripts/build-mingw.sh" >&2; exit 1; }
version=${1:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
msi=${2:-$build/bh35q-$version-x64.msi}
mkdir -p "$(dirname "$msi")"
# wixl takes the files' paths relative to the working folder.
cd "$root"
wixl -a x64 -D Version="$version" -D Dist=build-mingw/BH35_Q -D Icon=data/icons/bh35q.ico \
    -o "$msi" packaging/windows/bh35q.wxs
echo "$msi"
