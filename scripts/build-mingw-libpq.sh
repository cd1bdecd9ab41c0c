#!/bin/sh
# Cross-builds PostgreSQL's client library libpq for 64-bit Windows, static, with TLS from a
# static OpenSSL, both from Debian's own source packages (openssl, postgresql-15) fetched with
# `apt-get source` (a deb-src entry mirroring the system's own entries is added when there is
# none), and compiled with the MinGW-w64 compilers of posix threads. Into DIR:
#   DIR/include  libpq-fe.h, libpq-events.h, postgres_ext.h, pg_config_ext.h, openssl/
#   DIR/lib      libpq.a, libpgcommon_shlib.a, libpgport_shlib.a, libssl.a, libcrypto.a
#   DIR/VERSION  the PostgreSQL version built; DIR/OPENSSL_VERSION likewise
# with the logs of each step in DIR/log/. A program linking libpq.a needs, after these
# libraries, the Windows libraries that cmake/libpq-static-win32.cmake names.
#
# A DIR that is complete (DIR/.bh35q-complete) is left alone; a DIR whose OpenSSL is complete
# (DIR/.bh35q-openssl) keeps it and builds libpq alone. scripts/build-mingw.sh calls this once
# and keeps DIR outside the clone.
set -eu
dir=${1:?usage: build-mingw-libpq.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/.bh35q-complete" ]; then
    echo "build-mingw-libpq.sh: libpq $(cat "$dir/VERSION") for Windows already in $dir"
    exit 0
fi
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
log=$dir/log
mkdir -p "$log"

# shellcheck source=scripts/deb-src.sh
. "$(dirname "$0")/deb-src.sh"

# Runs a step with its output in log/NAME.log; on failure shows the log's end and stops.
step() {
    name=$1
    shift
    if ! "$@" >"$log/$name.log" 2>&1; then
        echo "build-mingw-libpq.sh: $name failed; the end of $log/$name.log:" >&2
        tail -n 40 "$log/$name.log" >&2
        exit 1
    fi
}

# Prints how long a part took since the time given (seconds since the epoch).
took() {
    elapsed=$(($(date +%s) - $2))
    echo "build-mingw-libpq.sh: $1 took $((elapsed / 60)) min $((elapsed % 60)) s"
}

# apt's source client needs deb-src entries.
ensure_deb_src
# dpkg-source unpacks the packages; perl runs OpenSSL's Configure and PostgreSQL's generators.
missing=""
command -v dpkg-source >/dev/null || missing="$missing dpkg-dev"
command -v perl >/dev/null || missing="$missing perl"
command -v make >/dev/null || missing="$missing make"
command -v "$host-gcc-posix" >/dev/null || missing="$missing gcc-mingw-w64-x86-64"
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086  # one package a word
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y --no-install-recommends $missing
fi

# Fetches and unpacks source package $1 into the current folder: the newest version apt
# lists first, then older ones, since a mirror may already have dropped the newest's files.
fetch_source() {
    for version in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -urV); do
        if apt-get source -qq "$1=$version" >>"$log/apt-source-$1.log" 2>&1; then
            return 0
        fi
        echo "build-mingw-libpq.sh: $1 $version could not be fetched; trying an older one"
        rm -rf -- "$1"[-_]*
    done
    echo "build-mingw-libpq.sh: no version of $1 could be fetched; the end of" \
         "$log/apt-source-$1.log:" >&2
    tail -n 20 "$log/apt-source-$1.log" >&2
    exit 1
}

work=$dir/source
export CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib"

# OpenSSL: the libraries only, static.
if [ ! -f "$dir/.bh35q-openssl" ]; then
    start=$(date +%s)
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    fetch_source openssl
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
    cd "$src"
    # CC is the compiler's name after the prefix, as OpenSSL's Configure composes them. The
    # library looks for its configuration in OPENSSLDIR on the machine it runs on: there, a
    # folder only administrators write to, never this build's folder (C:\tmp\... would let
    # anyone plant one). Without DSO it loads no engine or provider from a file either.
    step openssl-configure env CC=gcc-posix AR=ar RANLIB=ranlib ./Configure mingw64 \
        no-shared no-dso no-tests --cross-compile-prefix="$host-" --prefix="$dir" --libdir=lib \
        --openssldir="C:/Program Files/Common Files/SSL"
    step openssl-make make -j"$jobs" build_libs
    step openssl-install make install_dev
    rmdir "$dir/bin" 2>/dev/null || true  # left empty by a build without programs
    sed -n 's/^# *define OPENSSL_FULL_VERSION_STR "\(.*\)"/\1/p' \
        "$dir/include/openssl/opensslv.h" >"$dir/OPENSSL_VERSION"
    rm -rf "$work"
    touch "$dir/.bh35q-openssl"
    took "OpenSSL $(cat "$dir/OPENSSL_VERSION")" "$start"
fi

# libpq with what it links from src/common and src/port; the generated headers those need.
start=$(date +%s)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fetch_source postgresql-15
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'postgresql-15-*' | head -n 1)
cd "$src"
# The static OpenSSL needs Windows libraries of its own when configure links against it.
step libpq-configure ./configure --host="$host" --without-readline --without-zlib \
    --without-icu --with-ssl=openssl \
    CPPFLAGS="-I$dir/include" LDFLAGS="-L$dir/lib" \
    LIBS="-lws2_32 -lgdi32 -lcrypt32 -lbcrypt" \
    WINDRES="$host-windres" DLLTOOL="$host-dlltool" DLLWRAP="$host-dllwrap"
step libpq-headers make -C src/backend generated-headers
step libpq-port make -j"$jobs" -C src/port libpgport_shlib.a
step libpq-common make -j"$jobs" -C src/common libpgcommon_shlib.a
# On Windows libpq's own makefile makes libpq.a the DLL's import library; the static archive
# is made here from the same objects, by a rule added beside that makefile.
cat >"$work/static-libpq.mk" <<'EOF'
libpq-static.a: $(OBJS)
	rm -f $@
	$(AR) rcs $@ $(OBJS)
EOF
step libpq-make make -j"$jobs" -C src/interfaces/libpq -f Makefile -f "$work/static-libpq.mk" \
    libpq-static.a
# libpq brings its own small threads layer for Windows (pthread_mutex_lock and a few more),
# and the program's threads library, winpthreads behind std::thread, defines the same names:
# a static link would meet both. libpq keeps its own under names of its own.
renames=
for name in $("$host-nm" -g --defined-only src/interfaces/libpq/libpq-static.a |
              sed -n 's/^[0-9a-f]* T \(pthread_[A-Za-z_]*\)$/\1/p' | sort -u); do
    renames="$renames --redefine-sym $name=pq_$name"
done
# shellcheck disable=SC2086  # one option a word
[ -z "$renames" ] || "$host-objcopy" $renames src/interfaces/libpq/libpq-static.a
mkdir -p "$dir/include" "$dir/lib"
cp src/interfaces/libpq/libpq-static.a "$dir/lib/libpq.a"
cp src/port/libpgport_shlib.a src/common/libpgcommon_shlib.a "$dir/lib/"
cp src/interfaces/libpq/libpq-fe.h src/interfaces/libpq/libpq-events.h \
   src/include/postgres_ext.h src/include/pg_config_ext.h "$dir/include/"
sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' src/include/pg_config.h >"$dir/VERSION"
# Nothing here may define a name of the threads library.
if "$host-nm" -g --defined-only "$dir"/lib/*.a 2>/dev/null | grep -E ' T pthread_'; then
    echo "build-mingw-libpq.sh: the libraries above define names of the threads library" >&2
    exit 1
fi
cd "$dir"
rm -rf "$work"
took "libpq $(cat "$dir/VERSION")" "$start"
touch "$dir/.bh35q-complete"
echo "build-mingw-libpq.sh: libpq $(cat "$dir/VERSION") with OpenSSL" \
     "$(cat "$dir/OPENSSL_VERSION") for Windows in $dir"
