#!/bin/sh
# Cross-builds OpenSSL's libraries for 64-bit Windows, static, from a .dsc of Debian's source
# package openssl (its tarball checked against the .dsc and Debian's patch series applied by
# dpkg-source; scripts/build-mingw.sh downloads it), with the MinGW-w64 compilers of posix
# threads. Into DIR:
#   DIR/include/openssl/   DIR/lib/libssl.a, libcrypto.a
#   DIR/VERSION            the version the headers give (3.0.20, say)
#   DIR/BH35Q_SOURCE       the Debian source built: "openssl 3.0.20-1~deb12u2"
# with the logs of each step in DIR/log/ and DIR/.bh35q-complete last.
#   scripts/build-mingw-openssl.sh DIR DSC     (about 4 minutes on 2 cores)
set -eu
dir=${1:?usage: build-mingw-openssl.sh DIR DSC}
dsc=${2:?usage: build-mingw-openssl.sh DIR DSC}
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
start=$(date +%s)

# shellcheck source=scripts/deb-src.sh
. "$(dirname "$0")/deb-src.sh"

rm -rf "$dir"
mkdir -p "$dir/log"
dir=$(cd "$dir" && pwd)
log=$dir/log
step() {
    name=$1
    shift
    if ! "$@" >"$log/$name.log" 2>&1; then
        echo "build-mingw-openssl.sh: $name failed; the end of $log/$name.log:" >&2
        tail -n 40 "$log/$name.log" >&2
        exit 1
    fi
}

src=$dir/source
unpack_source "$dsc" "$src"
cd "$src"
# CC is the compiler's name after the prefix, as OpenSSL's Configure composes them. The
# library looks for its configuration in OPENSSLDIR on the machine it runs on: there, a
# folder only administrators write to, never this build's folder (C:\tmp\... would let
# anyone plant one). Without DSO it loads no engine or provider from a file either.
step configure env CC=gcc-posix AR=ar RANLIB=ranlib ./Configure mingw64 \
    no-shared no-dso no-tests --cross-compile-prefix="$host-" --prefix="$dir" --libdir=lib \
    --openssldir="C:/Program Files/Common Files/SSL"
step make make -j"$jobs" build_libs
step install make install_dev
rmdir "$dir/bin" 2>/dev/null || true  # left empty by a build without programs
rm -rf "$dir/lib/pkgconfig" "$dir/lib/cmake"
sed -n 's/^# *define OPENSSL_VERSION_STR "\(.*\)"/\1/p' "$dir/include/openssl/opensslv.h" >"$dir/VERSION"
echo "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)" \
     "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" >"$dir/BH35Q_SOURCE"
cd "$dir"
rm -rf "$src" "$src.unpack.log"
touch "$dir/.bh35q-complete"
elapsed=$(($(date +%s) - start))
echo "build-mingw-openssl.sh: OpenSSL $(cat "$dir/VERSION") ($(cat "$dir/BH35Q_SOURCE")) for" \
     "Windows in $dir; took $((elapsed / 60)) min $((elapsed % 60)) s"
