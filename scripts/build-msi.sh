#!/bin/sh
# Makes the Windows installer build-mingw/bh35q-VERSION-x64.msi with wixl (Debian's msitools)
# from build-mingw/BH35_Q/, the folder scripts/build-mingw.sh leaves, and
# packaging/windows/bh35q.wxs. VERSION is the project's unless given (the Wine rows build a
# newer one to show the upgrade). Prints the path of the MSI.
#   scripts/build-msi.sh [VERSION] [OUTPUT]
#
# An MSI of the same version as the one installed replaces it: the Upgrade table's row that
# finds the installed product includes its maximum, the version being built. WiX writes so for
# MajorUpgrade's AllowSameVersionUpgrades, which wixl 0.101 does not know; the row is changed
# here with msitools' own table export and import, and the table checked either way.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-mingw
dist=$build/BH35_Q
[ -f "$dist/bh35q.exe" ] || { echo "build-msi.sh: no $dist/bh35q.exe; run scripts/build-mingw.sh" >&2; exit 1; }
version=${1:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
msi=${2:-$build/bh35q-$version-x64.msi}
mkdir -p "$(dirname "$msi")"
msi=$(cd "$(dirname "$msi")" && pwd)/$(basename "$msi")
# wixl takes the files' paths relative to the working folder.
cd "$root"
wixl -a x64 -D Version="$version" -D Dist=build-mingw/BH35_Q -D Icon=data/icons/bh35q.ico \
    -o "$msi" packaging/windows/bh35q.wxs

# The Upgrade table: UpgradeCode VersionMin VersionMax Language Attributes Remove
# ActionProperty, after three lines of heading. Attributes 0x200 includes VersionMax.
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
msiinfo export "$msi" Upgrade >"$tables/Upgrade.idt"
awk -F'\t' 'BEGIN { OFS = "\t" }
    NR > 3 && $7 ~ /^WIX_UPGRADE_DETECTED/ && int($5 / 512) % 2 == 0 { $5 += 512 }
    { print }' "$tables/Upgrade.idt" >"$tables/Upgrade.new"
mv "$tables/Upgrade.new" "$tables/Upgrade.idt"
(cd "$tables" && msibuild "$msi" -i Upgrade.idt)
# What must be there now: the installed product found up to this version included, and a
# newer one found only to refuse this MSI.
msiinfo export "$msi" Upgrade | tr -d '\r' | awk -F'\t' -v v="$version" '
    NR > 3 && $7 == "WIX_UPGRADE_DETECTED" && $3 == v && int($5 / 512) % 2 == 1 && int($5 / 2) % 2 == 0 { up = 1 }
    NR > 3 && $7 == "WIX_DOWNGRADE_DETECTED" && $2 == v && int($5 / 2) % 2 == 1 && int($5 / 256) % 2 == 0 { down = 1 }
    END { exit !(up && down) }' || {
    echo "build-msi.sh: the Upgrade table of $msi does not replace version $version in place:" >&2
    msiinfo export "$msi" Upgrade >&2
    exit 1
}
msiinfo export "$msi" InstallExecuteSequence | grep -q '^RemoveExistingProducts' || {
    echo "build-msi.sh: $msi does not remove the product it finds" >&2
    exit 1
}
echo "$msi"
