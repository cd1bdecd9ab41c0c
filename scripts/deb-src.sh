# Sourced by the scripts that cross-build a library from Debian's own source package:
# as_root runs a command as root or says how to; ensure_deb_src gives apt's source client
# the deb-src entries it needs, mirroring the system's deb entries, when there are none.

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
