#!/usr/bin/env bash
# bh35q-web in a real browser: installs what it needs (Debian's chromium through
# scripts/deps.sh --browser, playwright-core at the version of tests/browser/package-lock.json
# with npm ci; no browser is downloaded), builds bh35q-web and bh35q-cli, starts a PostgreSQL
# of its own with TLS (scripts/pg-test-server.sh) and the history on it, pushes records from
# two stations with the real bh35q-cli, starts bh35q-web over HTTPS, runs
# tests/browser/web.test.mjs, and stops everything. Screenshots go to ci-artifacts/browser/,
# and the list's and a record's to docs/ (web-records.png, web-record.png).
# BUILD=dir picks the build folder (build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case $BUILD in /*) build=$BUILD ;; *) build=$root/$BUILD ;; esac
# Records the stations push: more than a page of 50.
records_a=40
records_b=15
# How long bh35q-web may take to start serving.
start_limit=30

say() { printf 'browser-tests: %s\n' "$*"; }

"$root/scripts/deps.sh" --browser
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bh35q-web bh35q-cli -j"${JOBS:-$(nproc)}"
(cd "$root/tests/browser" && npm ci --no-audit --no-fund --ignore-scripts)

work=$(mktemp -d)
chmod 755 "$work"  # the server's user reaches its folder when run as root
web_pid=
pg_started=0
stop_all() {
    if [ -n "$web_pid" ]; then
        kill "$web_pid" 2>/dev/null || true
        wait "$web_pid" 2>/dev/null || true
    fi
    if [ "$pg_started" = 1 ]; then
        "$root/scripts/pg-test-server.sh" stop "$work/pg" fast || true
    fi
    rm -rf "$work"
}
trap stop_all EXIT

# --- The history server: a database, `server init`, a bench's login and a reader's.
port=$("$root/scripts/pg-test-server.sh" start "$work/pg" --tls)
pg_started=1
# admin's password is the one the script drew for this server, in a file of mode 0600.
export PGHOST=$work/pg/run PGPORT=$port PGUSER=admin PGDATABASE=postgres PGPASSFILE=$work/pg/admin.pgpass
psql -q -v ON_ERROR_STOP=1 -c "CREATE DATABASE bh35q" \
    -c "CREATE ROLE bench LOGIN PASSWORD 'bench-pw'" -c "CREATE ROLE quality LOGIN PASSWORD 'quality pw'"
export PGDATABASE=bh35q
"$build/bh35q-cli" server init --server "host=$PGHOST port=$port user=admin dbname=bh35q"
psql -q -v ON_ERROR_STOP=1 -c "GRANT bh35q_bench TO bench" -c "GRANT bh35q_reader TO quality"

# --- Two stations (two history files), each record pushed as it is closed by `set`, then
# `history push` for whatever waits.
(umask 077; { cat "$work/pg/admin.pgpass"; printf '*:*:*:bench:bench-pw\n'; } >"$work/pgpass")
export PGPASSFILE=$work/pgpass
server="postgresql://bench@localhost:$port/bh35q?sslmode=verify-full&sslrootcert=$work/pg/ca.crt"
tags=("PS4-FT101" "PS4-FT102" "ČERPADLO ŽĎÁR 2" "<script>alert(1)</script>")
bench() {
    local file=$1 n=$2 i
    for ((i = 0; i < n; i++)); do
        "$build/bh35q-cli" --demo --history "$work/$file" --server "$server" \
            --tag "${tags[i % ${#tags[@]}]}" set "ao.end=$((5000 + i))" "filter=polynomial" >/dev/null
    done
    "$build/bh35q-cli" --history "$work/$file" --server "$server" history push
}
bench a.sqlite "$records_a"
bench b.sqlite "$records_b"
held=$(psql -tA -c "SELECT count(*) FROM bh35q.records")
[ "$held" = $((records_a + records_b)) ] || { say "the server holds $held records"; exit 1; }
# The stations' ids, first pushed first.
mapfile -t stations < <(psql -tA -c "SELECT id FROM bh35q.stations ORDER BY first_push")

# --- bh35q-web over HTTPS with a certificate of its own, reading as the reader signs in.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
    -keyout "$work/web.key" -out "$work/web.crt" 2>/dev/null
cat >"$work/web.conf" <<CONF
database = host=localhost port=$port dbname=bh35q sslrootcert=$work/pg/ca.crt
listen = 127.0.0.1:0
certificate = $work/web.crt
key = $work/web.key
CONF
mkfifo "$work/web.out"
"$build/bh35q-web" --config "$work/web.conf" 2>"$work/web.out" &
web_pid=$!
exec 3<"$work/web.out"
web_port=
while IFS= read -r -t "$start_limit" line <&3; do
    printf '%s\n' "$line" >>"$work/web.log"
    case $line in *"serving https on 127.0.0.1:"*) web_port=${line##*:}; break ;; esac
done
[ -n "$web_port" ] || { say "bh35q-web did not start serving:"; cat "$work/web.log" >&2; exit 1; }
cat <&3 >>"$work/web.log" &
say "bh35q-web on https://127.0.0.1:$web_port"

# --- The browser.
shots=$root/ci-artifacts/browser
rm -rf "$shots"
mkdir -p "$shots"
status=0
(cd "$root/tests/browser" &&
    BH35Q_WEB_URL="https://127.0.0.1:$web_port" BH35Q_READER=quality BH35Q_READER_PASSWORD='quality pw' \
    BH35Q_RECORDS=$((records_a + records_b)) BH35Q_STATION_A=${stations[0]} BH35Q_STATION_B=${stations[1]} \
    BH35Q_SHOTS="$shots" BH35Q_DOCS="$root/docs" \
    node --test --test-concurrency=1 web.test.mjs) || status=$?
cp "$work/web.log" "$shots/bh35q-web.log"
[ $status = 0 ] && say "passed" || say "FAILED"
exit $status
