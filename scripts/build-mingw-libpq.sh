#!/bin/sh
# Cross-builds PostgreSQL's client library libpq for 64-bit Windows, static, with TLS from the
# static OpenSSL that scripts/build-mingw-openssl.sh left in OPENSSL, from a .dsc of Debian's
# source package postgresql-15 (its tarball checked against the .dsc and Debian's patch
# series applied by dpkg-source; scripts/build-mingw.sh downloads it), compiled with the
# MinGW-w64 compilers of posix threads. Into DIR:
#   DIR/include  libpq-fe.h, libpq-events.h, postgres_ext.h, pg_config_ext.h, openssl/
#   DIR/lib      libpq.a, libpgcommon_shlib.a, libpgport_shlib.a, libssl.a, libcrypto.a
#   DIR/VERSION  the PostgreSQL version built; DIR/BH35Q_SOURCE its Debian source
#   DIR/OPENSSL_VERSION, DIR/OPENSSL_SOURCE  those of the OpenSSL copied in
# with the logs of each step in DIR/log/ and DIR/.bh35q-complete last. A program linking
# libpq.a needs, after these libraries, the Windows libraries that
# cmake/libpq-static-win32.cmake names.
#   scripts/build-mingw-libpq.sh DIR DSC OPENSSL     (about 4 minutes on 2 cores)
set -eu
usage="usage: build-mingw-libpq.sh DIR DSC OPENSSL"
dir=${1:?$usage}
dsc=${2:?$usage}
openssl=${3:?$usage}
[ -f "$openssl/.bh35q-complete" ] || { echo "build-mingw-libpq.sh: no OpenSSL built in $openssl" >&2; exit 1; }
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
start=$(date +%s)

# shellcheck source=scripts/deb-src.sh
. "$(dirname "$0")/deb-src.sh"

rm -rf "$dir"
mkdir -p "$dir/log" "$dir/include" "$dir/lib"
dir=$(cd "$dir" && pwd)
log=$dir/log
step() {
    name=$1
    shift
    if ! "$@" >"$log/$name.log" 2>&1; then
        echo "build-mingw-libpq.sh: $name failed; the end of $log/$name.log:" >&2
        tail -n 40 "$log/$name.log" >&2
        exit 1
    fi
}

# The OpenSSL this libpq is built with goes beside it: the folder links as one.
cp -R "$openssl/include/openssl" "$dir/include/"
cp "$openssl/lib/libssl.a" "$openssl/lib/libcrypto.a" "$dir/lib/"
cp "$openssl/VERSION" "$dir/OPENSSL_VERSION"
cp "$openssl/BH35Q_SOURCE" "$dir/OPENSSL_SOURCE"

export CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib"
src=$dir/source
unpack_source "$dsc" "$src"
cd "$src"
# The static OpenSSL needs Windows libraries of its own when configure links against it.
step configure ./configure --host="$host" --without-readline --without-zlib \
    --without-icu --with-ssl=openssl \
    CPPFLAGS="-I$dir/include" LDFLAGS="-L$dir/lib" \
    LIBS="-lws2_32 -lgdi32 -lcrypt32 -lbcrypt" \
    WINDRES="$host-windres" DLLTOOL="$host-dlltool" DLLWRAP="$host-dllwrap"
step headers make -C src/backend generated-headers
step port make -j"$jobs" -C src/port libpgport_shlib.a
step common make -j"$jobs" -C src/common libpgcommon_shlib.a
# On Windows libpq's own makefile makes libpq.a the DLL's import library; the static archive
# is made here from the same objects, by a rule added beside that makefile.
cat >"$dir/static-libpq.mk" <<'EOF'
libpq-static.a: $(OBJS)
	rm -f $@
	$(AR) rcs $@ $(OBJS)
EOF
step make make -j"$jobs" -C src/interfaces/libpq -f Makefile -f "$dir/static-libpq.mk" libpq-static.a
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
cp src/interfaces/libpq/libpq-static.a "$dir/lib/libpq.a"
cp src/port/libpgport_shlib.a src/common/libpgcommon_shlib.a "$dir/lib/"
cp src/interfaces/libpq/libpq-fe.h src/interfaces/libpq/libpq-events.h \
   src/include/postgres_ext.h src/include/pg_config_ext.h "$dir/include/"
sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' src/include/pg_config.h >"$dir/VERSION"
echo "$(dpkg-parsechangelog -l debian/changelog -S Source)" \
     "$(dpkg-parsechangelog -l debian/changelog -S Version)" >"$dir/BH35Q_SOURCE"
# Nothing here may define a name of the threads library.
if "$host-nm" -g --defined-only "$dir"/lib/*.a 2>/dev/null | grep -E ' T pthread_'; then
    echo "build-mingw-libpq.sh: the libraries above define names of the threads library" >&2
    exit 1
fi
cd "$dir"
rm -rf "$src" "$src.unpack.log" "$dir/static-libpq.mk"
touch "$dir/.bh35q-complete"
elapsed=$(($(date +%s) - start))
echo "build-mingw-libpq.sh: libpq $(cat "$dir/VERSION") ($(cat "$dir/BH35Q_SOURCE")) with OpenSSL" \
     "$(cat "$dir/OPENSSL_VERSION") for Windows in $dir; took $((elapsed / 60)) min $((elapsed % 60)) s"
