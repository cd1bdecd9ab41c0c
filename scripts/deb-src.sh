# shellcheck shell=sh
# Sourced by the scripts that cross-build a library from Debian's own source package.
#
#   as_root CMD...               runs a command as root, or says how to
#   ensure_deb_src               gives apt's source client the deb-src entries it needs,
#                                mirroring the system's deb entries, when there are none
#   source_versions PKG [UP]     the versions of source package PKG apt knows, newest first
#                                (with UP, only those of upstream version UP)
#   download_source PKG VER DIR  the .dsc and its files into DIR, as apt-get source fetches
#                                them: apt checks each against the archive's signed index
#   unpack_source DSC DEST       the tree as Debian builds it: dpkg-source checks every file
#                                against the .dsc's SHA-256 and applies Debian's patch series,
#                                then the series is checked to be applied, patch by patch
#   older_source_banner ...      says loudly that an older source than the newest is used
#   files_key FILE...            a short hash of the files given: the scripts that build a
#                                cached library, so that a changed script builds it anew
#
# Functions return non-zero on failure and say why on standard error; the calling script
# decides what follows.

as_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$(basename "$0"): as root, or run first: sudo $*" >&2
        exit 1
    fi
    "$@"
}

ensure_deb_src() {
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                as_root tee /etc/apt/sources.list.d/bh35q-deb-src.sources >/dev/null
        else
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
                as_root tee /etc/apt/sources.list.d/bh35q-deb-src.list >/dev/null
        fi
        as_root apt-get update -qq
    fi
}

# Debian's own order of versions (epochs, "~", revisions), which sort -V does not know.
# An insertion sort: a source package has a handful of versions at most.
source_versions() {
    _sorted=""
    for _v in $(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u); do
        if [ -n "${2:-}" ]; then
            _up=${_v#*:}
            _up=${_up%-*}
            _up=${_up%%[+~]*}
            [ "$_up" = "$2" ] || continue
        fi
        _out="" _placed=""
        for _s in $_sorted; do
            if [ -z "$_placed" ] && dpkg --compare-versions "$_v" gt "$_s"; then
                _out="$_out $_v"
                _placed=1
            fi
            _out="$_out $_s"
        done
        [ -n "$_placed" ] || _out="$_out $_v"
        _sorted=$_out
    done
    for _s in $_sorted; do echo "$_s"; done
}

# The downloaded files stay in DIR: the next build of the same version unpacks them again
# without the network (apt-get skips a file it has whose checksum holds).
download_source() {
    mkdir -p "$3"
    # apt's own user cannot write to a folder of root's: root downloads, as apt says.
    (cd "$3" && apt-get source --download-only -qq "$1=$2") >>"$3/apt-source.log" 2>&1
}

# The .dsc of source PKG VERSION in DIR (the epoch is not in file names).
dsc_of() {
    _v=${2#*:}
    echo "$3/$1_$_v.dsc"
}

unpack_source() {
    _dsc=$1 _dest=$2
    rm -rf "$_dest"
    _ok=1
    dpkg-source --require-strong-checksums -x "$_dsc" "$_dest" >"$_dest.unpack.log" 2>&1 || _ok=
    # dpkg-source leaves a copy of the upstream tarballs beside the tree when the .dsc is in
    # another folder: they stay where they were downloaded only.
    _from=$(cd "$(dirname "$_dsc")" && pwd)
    _beside=$(cd "$(dirname "$_dest")" && pwd)
    if [ "$_from" != "$_beside" ]; then
        sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\)$/\1/p' "$_dsc" | while read -r _f; do
            rm -f "$_beside/$_f"
        done
    fi
    if [ -z "$_ok" ]; then
        echo "$(basename "$0"): dpkg-source refused $_dsc; the end of $_dest.unpack.log:" >&2
        tail -n 20 "$_dest.unpack.log" >&2
        return 1
    fi
    check_series_applied "$_dest"
}

# A "3.0 (quilt)" source lists its patches in debian/patches/series (a name and perhaps
# options per line, # for comments); dpkg-source records each one it applied in
# .pc/applied-patches. Both lists must be the same, in the same order.
check_series_applied() {
    _format=$(cat "$1/debian/source/format" 2>/dev/null || echo 1.0)
    [ "$_format" = "3.0 (quilt)" ] || return 0
    _want=$(sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]].*//' \
        "$1/debian/patches/series" 2>/dev/null | grep -v '^$' || true)
    _have=$(cat "$1/.pc/applied-patches" 2>/dev/null || true)
    if [ "$_want" != "$_have" ]; then
        echo "$(basename "$0"): Debian's patch series is not applied in full in $1:" >&2
        echo "  in debian/patches/series: $(echo "$_want" | tr '\n' ' ')" >&2
        echo "  applied:                  $(echo "$_have" | tr '\n' ' ')" >&2
        return 1
    fi
    echo "$(basename "$0"): $(basename "$1"): $(echo "$_have" | grep -c . || true) of Debian's patches applied"
}

# older_source_banner PKG USED NEWEST WHY: on standard error, and appended to the file
# BH35_OLDER_SOURCES names (CI prints it again at the end of its run).
older_source_banner() {
    _line="$1: built from $2, not from the newest source apt lists, $3 ($4)"
    {
        echo
        echo "######################################################################"
        echo "##  OLDER SOURCE IN USE"
        echo "##  $1 $2 is built, not the newest, $3:"
        echo "##  $4."
        echo "##  Debian's fixes of the newer version are missing from this build;"
        echo "##  the bill of materials names the version used."
        echo "######################################################################"
        echo
    } >&2
    if [ -n "${BH35_OLDER_SOURCES:-}" ]; then
        mkdir -p "$(dirname "$BH35_OLDER_SOURCES")"
        grep -qxF "$_line" "$BH35_OLDER_SOURCES" 2>/dev/null || echo "$_line" >>"$BH35_OLDER_SOURCES"
    fi
}

files_key() {
    cat "$@" | sha256sum | cut -c1-12
}
