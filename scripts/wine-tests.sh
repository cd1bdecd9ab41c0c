#!/usr/bin/env bash
# Runs the tests of the Windows build (build-mingw/, made by scripts/build-mingw.sh) under
# Wine, in a prefix of its own made afresh on each run (build-mingw/wineprefix), with no
# display. The serial tests talk to real COM ports: each is a pseudo-terminal served by the
# Linux build's rd14-sim and linked into the prefix as dosdevices/comN.
#
# Then bh35q-cli.exe runs end to end against simulated units on COM ports: one table of
# command, exit status and what it must print, scan among them (the probe of every port
# at once, a silent COM port among them).
#
# With the window built (build-mingw/BH35_Q/), its Qt Test suites run in the same ctest
# (platform minimal), then the real window runs from a copy of that folder on an X server of
# its own (Xvfb) with the windows platform, against a unit on a COM port: connect, write,
# save, report, end, close; at 100 % and at 150 %. Its screenshots, results and files go to
# ci-artifacts/wine-window/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
mingw=$root/build-mingw
jobs=${JOBS:-2}

export WINEPREFIX=$mingw/wineprefix
export WINEDEBUG=-all,err+all           # errors only (and no note about 32-bit Wine)
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install Mono or Gecko
unset DISPLAY WAYLAND_DISPLAY WINEPATH QT_PLUGIN_PATH QT_SCALE_FACTOR WINEQT_SCALE_FACTOR
logs=$mingw/wine-logs
dist=$mingw/BH35_Q                        # the window's folder, when built
artifacts=$root/ci-artifacts/wine-window

# The simulator is a Linux program, from the Linux build.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target rd14-sim -j"$jobs" >/dev/null
sim=$build/rd14-sim

units=()      # the simulators' process ids
port_reg=()   # the registry lines that name the ports
cleanup() {
    local pid
    for pid in "${units[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        kill -CONT "$pid" 2>/dev/null || true  # a stopped one takes the TERM when it goes on
    done
    wineserver -k 2>/dev/null || true  # this prefix's server only
    # The history server's PostgreSQL, when a row left it running.
    [ -z "${pgdir:-}" ] || [ ! -d "$pgdir" ] || pg_stop
    [ -z "${xvfb_pid:-}" ] || kill -TERM "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The window's rows need an X server: one of its own, started before Wine so that every
# Wine process of the prefix has the same display. Wine shows its windows in a virtual
# desktop there, with the frames Windows draws.
xvfb_pid=
. "$root/scripts/wine-display.sh"
[ ! -f "$dist/bh35q.exe" ] || start_xvfb "$mingw/xvfb.log"

# start_unit COMn [rd14-sim flags...]: serves a unit on a new pseudo-terminal and links it
# as COMn. Sets unit_pid and unit_pty.
start_unit() {
    local name=$1 out
    shift
    exec {out}< <(exec "$sim" "$@" 2>>"$logs/$name.log")
    unit_pid=$!
    units+=("$unit_pid")
    if ! read -r -t 10 unit_pty <&"$out"; then
        echo "wine-tests: rd14-sim for $name did not start; see $logs/$name.log" >&2
        exit 1
    fi
    exec {out}<&-
    # Wine's mount manager makes dosdevices/comN from the registry whenever it starts: name
    # the port there too, or it may take the link back.
    ln -sfn "$unit_pty" "$WINEPREFIX/dosdevices/${name,,}"
    port_reg+=("\"$name\"=\"$unit_pty\"")
}

# Writes the ports started so far into the prefix's registry. The mount manager reads
# them when Wine next starts, and lists them where Windows lists its serial ports.
register_ports() {
    local reg=$mingw/wine-ports.reg
    { printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
      printf '%s\r\n' "${port_reg[@]}"
      # A program that crashes ends with its exit status, not a dialog no one can close;
      # windows appear in a virtual desktop of the screen's size.
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n'
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="1280x800"\r\n'
    } >"$reg"
    wine reg import "$(winepath -w "$reg")" >/dev/null 2>&1
    wineserver -k
    wineserver -w
    start_server
    # Starts Wine's own services, which stay with the server; started by a test instead,
    # they would hold its output open and ctest would wait for them.
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$logs/serial-ports.log" 2>&1
}

# The server's output goes to a log: it reports there when a pseudo-terminal it holds
# hangs up. It stays until the end (-p), so every .exe here talks to this one.
start_server() {
    wineserver -p 2>>"$logs/wineserver.log" </dev/null
}

run_windows() { wine "$@"; }

# A fresh prefix, made without a display.
rm -rf "$WINEPREFIX" "$logs"
mkdir -p "$logs" "$WINEPREFIX"
start_server
wine wineboot --init >"$logs/wineboot.log" 2>&1

# The serial tests' ports, one unit each where a test uses the line up.
start_unit COM3 --instant
start_unit COM12 --instant                       # opened as \\.\COM12
start_unit COM5 --instant --silent
start_unit COM6 --instant --short-reply
start_unit COM7 --instant; kill -STOP "$unit_pid" # reads nothing: writes cannot leave
start_unit COM8 --instant --hang-up-after 1      # hangs up while the port is idle
start_unit COM10 --instant --hang-up-after 1     # hangs up in the middle of an exchange
# The command-line tool's units, paced like a real line.
start_unit COM13
start_unit COM14 --bad-crc
start_unit COM15 --hang-up-after 19               # after the handshake, the load and 2 writes
start_unit COM16 --silent
# A bench of units: several ports at once, and the production loop.
start_unit COM17
start_unit COM18
start_unit COM19
start_unit COM20 --silent-after 17                # the handshake, the load and one word
# The window's units, paced like a real line: at 100 %, at Qt's scale of 150 % and on a
# display of 150 %.
if [ -n "$xvfb_pid" ]; then
    start_unit COM21 --log
    start_unit COM22
    start_unit COM23
fi
register_ports
export BH35_TEST_PORT_UNIT=COM3 BH35_TEST_PORT_HIGH=COM12 BH35_TEST_PORT_SILENT=COM5 \
       BH35_TEST_PORT_SHORT=COM6 BH35_TEST_PORT_STALLED=COM7 BH35_TEST_PORT_IDLE_HANGUP=COM8 \
       BH35_TEST_PORT_HANGUP=COM10 BH35_TEST_PORT_MISSING="COM9 COM42" BH35_TEST_PORTS_REQUIRED=1

# The history server: a PostgreSQL of this machine (scripts/pg-test-server.sh) on 127.0.0.1,
# reached from Wine over TCP with TLS; each login's password in the file PGPASSFILE names, as
# a site gives it. Its folder is in /tmp, where the server's own user reaches it. The server
# suites (test_history_server.exe and its kin) find it through BH35_TEST_PG_*, and stop and
# restart it through two FIFOs (Wine opens them through Z:): a command written to control/commands is carried
# out by pg_control before its "ok" or "fail" comes back in control/replies.
pgdir=$(mktemp -d /tmp/bh35q-wine-pg.XXXXXX)
chmod 755 "$pgdir"
pg_control_pid=
pg_stop() {
    [ -z "$pg_control_pid" ] || kill -TERM "$pg_control_pid" 2>/dev/null || true
    pg_control_pid=
    "$root/scripts/pg-test-server.sh" stop "$pgdir/server" immediate 2>/dev/null || true
    rm -rf "$pgdir"
}
pg_control() {
    # Both held open for reading and writing here: the test's opens never wait for this
    # loop, and its read of a reply waits for the line.
    exec 3<>"$pgdir/control/commands" 4<>"$pgdir/control/replies"
    local command
    while read -r command <&3; do
        case $command in
            stop) "$root/scripts/pg-test-server.sh" stop "$pgdir/server" immediate ;;
            restart) "$root/scripts/pg-test-server.sh" restart "$pgdir/server" ;;
            *) false ;;
        esac && echo ok >&4 || echo fail >&4
    done
}
if pgport=$("$root/scripts/pg-test-server.sh" start "$pgdir/server" --tls 2>>"$logs/pg-server.log"); then
    # admin's password is the one the script drew for this server, in a file of mode 0600.
    pg_admin() {
        PGPASSFILE="$pgdir/server/admin.pgpass" psql -q -v ON_ERROR_STOP=1 -h "$pgdir/server/run" -p "$pgport" \
            -U admin "$@" >/dev/null
    }
    mkdir "$pgdir/control"
    mkfifo "$pgdir/control/commands" "$pgdir/control/replies"
    pg_control >>"$logs/pg-control.log" 2>&1 &
    pg_control_pid=$!
    BH35_TEST_PG_PORT=$pgport
    BH35_TEST_PG_CA=$(winepath -w "$pgdir/server/ca.crt")
    BH35_TEST_PG_PASSFILE=$(winepath -w "$pgdir/server/admin.pgpass")
    BH35_TEST_PG_CONTROL=$(winepath -w "$pgdir/control")
    export BH35_TEST_PG_PORT BH35_TEST_PG_CA BH35_TEST_PG_PASSFILE BH35_TEST_PG_CONTROL
else
    pgport=
    echo "wine-tests: the history server's PostgreSQL did not start; see $logs/pg-server.log" >&2
fi

# ctest runs each .exe through wine (the toolchain's emulator), one after another: the
# serial tests share the units above, and the others take a few seconds together. The
# window's suites find the Qt DLLs and plugins of the Qt they were built with; each writes
# its results to a .txt beside it, shown here when it fails.
cd "$mingw"
if [ -f "$dist/bh35q.exe" ]; then
    qt=$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1|p' CMakeCache.txt)
    WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$dist")"
    QT_PLUGIN_PATH=$(winepath -w "$qt/plugins")
    export WINEPATH QT_PLUGIN_PATH
fi
find "$mingw/tests" -name 'test_*.txt' -delete
# Not under Wine: the report's suite reads the PDF with pdftotext, a Linux program (the
# window's row below reads its report so); the icon suites draw the SVG icon, and Qt for
# Windows here has no SVG icon engine (bh35q.exe carries the icon as IDI_ICON1 instead).
not_here='^(test_report|test_app_icon|test_lazy_icon)$'
# Qt's Czech texts, where the window looks for them beside each test.
if [ -f "$dist/bh35q.exe" ]; then
    find "$mingw/tests" -mindepth 1 -maxdepth 1 -type d -exec cp -R "$dist/translations" {} \;
fi
# The server suites' rows, from the XML each writes (GTEST_OUTPUT, set in tests/history's
# CMakeLists.txt): ctest shows their output, which may come out empty.
server_suites="test_history_server test_server_rules test_server_chain"
for suite in $server_suites; do rm -f "$mingw/tests/history/$suite.xml"; done
server_rows() {
    local suite xml
    for suite in $server_suites; do
        xml=$mingw/tests/history/$suite.xml
        [ -f "$xml" ] || { echo "$suite.exe: no results in $xml"; continue; }
        awk -v port="${pgport:-none}" -v suite="$suite.exe" '
            BEGIN { printf "%s against PostgreSQL on 127.0.0.1:%s with TLS:\n", suite, port }
            function flush() { if (name != "") printf "%s: %-70s %s\n", suite, name, state; name = "" }
            function attribute(a) { return match($0, " " a "=\"[^\"]*\"") ? substr($0, RSTART + length(a) + 3, RLENGTH - length(a) - 4) : "" }
            /<testcase / { flush(); name = attribute("classname") "." attribute("name"); state = "ok" }
            /<skipped / { m = attribute("message"); sub(/.*&#x0A;/, "", m); state = "skipped: " m }
            /<failure / {
                m = attribute("message"); gsub(/&#x0A;/, "\n        ", m); gsub(/&quot;/, "\"", m)
                gsub(/&lt;/, "<", m); gsub(/&gt;/, ">", m); gsub(/&amp;/, "\\&", m)
                state = (state ~ /^FAILED/ ? state : "FAILED:") "\n        " m
            }
            END { flush() }' "$xml"
    done
}
if ! ctest --output-on-failure -E "$not_here" "$@"; then
    find "$mingw/tests" -name 'test_*.txt' -exec grep -l 'FAIL!' {} + | while read -r results; do
        echo "== $results"; grep -B2 -A6 'FAIL!' "$results"
    done
    server_rows
    exit 1
fi
server_rows
unset WINEPATH QT_PLUGIN_PATH

# bh35q-cli.exe end to end. Each row: what it is, the exit status, a text its output must
# hold, then the arguments. FILE stands for a configuration that differs from a delivered
# unit in all twelve settings.
file=$mingw/wine-apply.json
cat >"$file" <<'JSON'
{"format": "bh35q-configuration", "version": 1,
 "configuration": {"ai1.range": "0-10V", "ai1.begin": -100, "ai1.end": 2000,
                   "ai2.range": "0-20mA", "ai2.begin": 5, "ai2.end": 29999,
                   "operation": "sqrt", "ao.range": "0-20mA", "ao.begin": -29999, "ao.end": 1,
                   "filter": "polynomial", "reaction": "max"}}
JSON
winfile=$(winepath -w "$file")
passed=0 failed=0
cli_case() {
    local what=$1 status=$2 text=$3 out rc start took
    shift 3
    local args=()
    for a in "$@"; do [ "$a" = FILE ] && args+=("$winfile") || args+=("$a"); done
    start=$(date +%s%N)
    set +e
    out=$(timeout 60 wine "$mingw/bh35q-cli.exe" "${args[@]}" 2>&1 | tr -d '\r')
    rc=${PIPESTATUS[0]}
    set -e
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ "$rc" = "$status" ] && [[ "$out" == *"$text"* ]]; then
        passed=$((passed + 1))
        printf 'bh35q-cli.exe: %-44s ok (exit %s, %s ms)\n' "$what" "$rc" "$took"
    else
        failed=$((failed + 1))
        printf 'bh35q-cli.exe: %-44s FAILED: exit %s, expected %s and "%s" in:\n%s\n' \
            "$what" "$rc" "$status" "$text" "$out"
    fi
}
cli_case "info on COM3"                 0 "firmware: 1.101/120521" --port COM3 info
cli_case "info, paced at 4800 baud"     0 "temperature: 25 °C"     --port COM13 info
cli_case "info on COM12 (\\\\.\\COM12)"  0 "channel 2: current"     --port COM12 info
cli_case "show"                         0 "reaction = none"        --port COM13 show
cli_case "set"                          0 "written ao.begin: 0 -> -250" --port COM13 set ao.begin=-250 filter=polynomial
cli_case "show after set"               0 "ao.begin = -250"        --port COM13 show
cli_case "apply, read back, on COM12"   0 "written reaction: none -> max" --port COM12 apply FILE
cli_case "diff after apply"             0 ""                       --port COM12 diff FILE
cli_case "apply, read back, on COM13"   0 "written ai1.range: 4-20mA -> 0-10V" --port COM13 apply FILE
# Saving over a file that exists (a plain rename on Windows refuses to), then applying it;
# a Czech file name goes to the disk as typed (through the ANSI code page "č" becomes "c").
rm -f rd14.json čerpadlo.json cerpadlo.json ./*.part  # from an earlier run
cli_case "save"                         0 "saved the configuration" --port COM13 save rd14.json
cli_case "save again, over it"          0 "to rd14.json"           --port COM13 save rd14.json
cli_case "apply what was saved"         0 "nothing to change"      --port COM13 apply rd14.json
cli_case "save to a Czech name"         0 "to čerpadlo.json"       --port COM13 save čerpadlo.json
cli_case "apply from a Czech name"      0 "nothing to change"      --port COM13 apply čerpadlo.json
on_disk=$(LC_ALL=C.UTF-8 ls -1 2>/dev/null -- *.json *.part | tr '\n' ' ' || true)
if [ -f čerpadlo.json ] && [ ! -e cerpadlo.json ] && [ -f rd14.json ] && ! compgen -G '*.part' >/dev/null; then
    passed=$((passed + 1))
    printf 'bh35q-cli.exe: %-44s ok (%s)\n' "the files on disk" "$on_disk"
else
    failed=$((failed + 1))
    printf 'bh35q-cli.exe: %-44s FAILED: %s\n' "the files on disk" "$on_disk"
fi
cli_case "silent unit"                  4 "no answer from the unit" --port COM16 info
cli_case "bad check byte"               4 "invalid reply"          --port COM14 show
cli_case "hang-up mid-apply"            4 "written before it: ai1.range=0-10V, ao.range=0-20mA" --port COM15 apply FILE
cli_case "missing port"                 3 "does not exist"         --port COM42 info
cli_case "ports from the registry"      0 "COM13"                  ports
# The history: set and apply record into %LOCALAPPDATA%\BH35_Q\history.sqlite, or into
# the file --history names; history reads the records back.
history=$(winepath -w "$mingw/wine-history.sqlite")
factory=$mingw/wine-factory.json
cat >"$factory" <<'JSON'
{"format": "bh35q-configuration", "version": 1,
 "configuration": {"ai1.range": "4-20mA", "ai1.begin": 0, "ai1.end": 10000,
                   "ai2.range": "4-20mA", "ai2.begin": 0, "ai2.end": 10000,
                   "operation": "add", "ao.range": "4-20mA", "ao.begin": 0, "ao.end": 10000,
                   "filter": "none", "reaction": "none"}}
JSON
rm -f "$mingw/wine-history.sqlite"
cli_case "history in LOCALAPPDATA"      0 "done  COM13  -  1.101/120521  2 writes  cli set ao.begin=-250 filter=polynomial" history
cli_case "apply records into --history" 0 "written ai1.range: 0-10V -> 4-20mA" \
    --port COM12 --history "$history" --tag "PS3 FT-101" apply "$(winepath -w "$factory")"
cli_case "history reads it back"        0 "done  COM12  PS3 FT-101  1.101/120521  12 writes  cli apply" \
    --history "$history" history --tag "PS3 FT-101"
cli_case "history show"                 0 "ai1.range    0-10V           4-20mA          changed" \
    --history "$history" history show 1
cli_case "history as JSON"              0 '"file_sha256": "' --history "$history" --json history
# scan: every port named at once; COM16 is silent, COM14 answers with bad check bytes. No
# scan of every listed port here: Wine may list COM1 as the machine's own ttyS0, a console.
cli_case "scan finds the unit"          0 "COM13  RD14  firmware 1.101/120521  channel 2 current" scan COM16 COM13 COM14 COM42
cli_case "scan names a silent port"     0 "COM16  silent"          scan COM16 COM13 COM14 COM42
cli_case "scan names bad check bytes"   0 "COM14  not an RD14 (bad check bytes)" scan COM16 COM13 COM14 COM42
cli_case "scan names a missing port"    0 "COM42  missing"         scan COM16 COM13 COM14 COM42
cli_case "scan --first --json"          0 '"port": "COM13"'        --json scan --first COM16 COM14 COM13
cli_case "scan without an RD14"         4 "COM16  silent"          scan COM16 COM14
cli_case "apply on two ports at once"   0 "2 units: 2 done"        --port COM17 --port COM18 apply FILE
cli_case "each unit's lines prefixed"   0 "COM18: reaction = max"  --port COM18 --port COM17 show
cli_case "several ports, one silent"    4 "2 units: 1 done, 1 failed (COM16)" --port COM17 --port COM16 show
cli_case "the loop on two COM ports"    4 "programmed 1, failed 1" --port COM19 --port COM20 apply FILE --loop --count 2
# COM20 is silent now, COM19 as the file: the count reached, the silent slot stops at once.
cli_case "the loop ends on its count"   0 "#1 COM19 done, already as the file" --port COM20 --port COM19 apply FILE --loop --count 1
# The history server started above, its certificate checked against the test's authority
# (verify-full).
if [ -n "$pgport" ]; then
    pg_admin -d postgres -c "CREATE DATABASE bh35q" -c "CREATE ROLE bench3 LOGIN PASSWORD 'wine-bench'"
    (umask 077; { cat "$pgdir/server/admin.pgpass"; printf '*:*:*:bench3:wine-bench\n'; } >"$pgdir/pgpass")
    PGPASSFILE=$(winepath -w "$pgdir/pgpass")
    export PGPASSFILE
    tls="sslmode=verify-full&sslrootcert=$(winepath -w "$pgdir/server/ca.crt" | tr '\\' /)"
    served=$(winepath -w "$mingw/wine-served.sqlite")
    rm -f "$mingw"/wine-served.sqlite*
    cli_case "server init from Windows"     0 "made the history, schema version 2" \
        server init --server "postgresql://admin@localhost:$pgport/bh35q?$tls"
    pg_admin -d bh35q -c "GRANT bh35q_bench TO bench3"
    bench="postgresql://bench3@localhost:$pgport/bh35q?$tls"
    cli_case "set pushes its record"        0 "written filter: polynomial -> moving-average" \
        --port COM13 --history "$served" --server "$bench" set filter=moving-average
    cli_case "the server has it"            0 "cli set filter=moving-average" history --server "$bench"
    cli_case "a record made offline"        0 "written filter: moving-average -> none" \
        --port COM13 --history "$served" set filter=none
    cli_case "history push sends it"        0 "pushed 1 record; 0 were already there; 0 remain" \
        --history "$served" --server "$bench" history push
    cli_case "history push again"           0 "pushed 0 records; 0 were already there; 0 remain" \
        --history "$served" --server "$bench" history push
    cli_case "history --server as JSON"     0 '"station": "' --json history --server "$bench" --limit 1
    # shellcheck disable=SC2088  # the literal text the message names
    cli_case "a password in the address"    2 "~/.pgpass" \
        --history "$served" history push --server "postgresql://bench3:wine-bench@localhost:$pgport/bh35q"
    cli_case "a certificate for another name" 8 "certificate fails the check" \
        history --server "postgresql://bench3@127.0.0.1:$pgport/bh35q?$tls"
    cli_case "no server there"              8 "pushed 0 records; 0 were already there; 0 remain" \
        --history "$served" history push --server "postgresql://bench3@localhost:1/bh35q"
else
    failed=$((failed + 1))
    echo "bh35q-cli.exe: the history server's PostgreSQL did not start"
fi
pg_stop
# A port held by a second process cannot be shown here: Wine keeps no share modes for
# devices, so a second open succeeds, and root passes a pseudo-terminal's exclusive mode.
# The kinds of refused opens have their table in test_win32_serial.
echo "bh35q-cli.exe under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
[ -n "$xvfb_pid" ] || exit 0

# The real window, from a copy of its folder with the driver (tests/wine) and Qt's test
# DLL added: the folder must hold all it needs, since nothing else tells Qt where to look.
passed=0 failed=0
row() {  # row WHAT OK DETAIL
    if [ "$2" = ok ]; then
        passed=$((passed + 1)); printf 'window: %-46s ok\n' "$1"
    else
        failed=$((failed + 1)); printf 'window: %-46s FAILED: %s\n' "$1" "$3"
    fi
}
rm -rf "$artifacts"
mkdir -p "$artifacts"
app=$mingw/wine-window-app
rm -rf "$app"
cp -R "$dist" "$app"
cp "$mingw/tests/wine/window_on_com_port.exe" "$qt/bin/Qt6Test.dll" "$app/"
# visit PORT NAME [ENV...]: the driver's steps on PORT, its results in NAME.txt, its files
# in NAME/, its screenshot in NAME.png.
visit() {
    local port=$1 name=$2 rc
    shift 2
    mkdir -p "$artifacts/$name"
    set +e
    env "$@" BH35_WINDOW_PORT="$port" BH35_WINDOW_DIR="$(winepath -w "$artifacts/$name")" \
        BH35_WINDOW_SHOT="$(winepath -w "$artifacts/$name.png")" \
        timeout 300 wine "$app/window_on_com_port.exe" -platform windows \
        -o "$(winepath -w "$artifacts/$name.txt")",txt >"$logs/$name.log" 2>&1
    rc=$?
    set -e
    if [ "$rc" = 0 ] && grep -q 'Totals: .* 0 failed' "$artifacts/$name.txt"; then
        row "$name: connect, write, save, report, end" ok
    else
        row "$name: connect, write, save, report, end" no \
            "exit $rc; $(grep -A4 'FAIL!' "$artifacts/$name.txt" 2>/dev/null || cat "$logs/$name.log")"
    fi
}
# display_dpi N: the display's resolution Windows gives programs started from now on (96 is
# 100 %, 144 is 150 %), as Settings › Display › Scale sets it.
display_dpi() {
    local reg=$mingw/wine-dpi.reg
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n' "$1" >"$reg"
    wine reg import "$(winepath -w "$reg")" >/dev/null 2>&1
}
visit COM21 at-100
# Wine hands the QT_ variables of the environment to Windows programs only when named WINEQT_.
visit COM22 at-150 WINEQT_SCALE_FACTOR=1.5 BH35_WINDOW_SCALE=1.5
display_dpi 144
visit COM23 at-150-display BH35_WINDOW_SCALE=1.5
display_dpi 96

# What the unit received: the polynomial filter, written on each.
for port in COM21 COM22 COM23; do
    out=$(timeout 60 wine "$mingw/bh35q-cli.exe" --port "$port" show 2>&1 | tr -d '\r')
    [[ "$out" == *"filter = polynomial"* ]] && row "$port holds the filter written" ok ||
        row "$port holds the filter written" no "$out"
done
# The files, under their Czech names.
json="$artifacts/at-100/čerpadlo Žďár.json"
grep -q '"filter": "polynomial"' "$json" 2>/dev/null && row "configuration file (Czech name)" ok ||
    row "configuration file (Czech name)" no "$(ls "$artifacts/at-100")"
pdf="$artifacts/at-100/protokol čerpadlo.pdf"
text=$(pdftotext -layout "$pdf" - 2>&1 || true)
[[ "$text" == *"Protokol o nastavení matematického členu RD14"* && "$text" == *"PS3 čerpadlo"* ]] &&
    row "report (Czech name, Czech text, the tag)" ok || row "report (Czech name, Czech text, the tag)" no "$text"
# The visit's record, in %LOCALAPPDATA%\BH35_Q\history.sqlite as the window writes it.
out=$(timeout 60 wine "$mingw/bh35q-cli.exe" history 2>&1 | tr -d '\r')
[[ "$out" == *"COM21"*"window"* ]] && row "history in LOCALAPPDATA" ok || row "history in LOCALAPPDATA" no "$out"
cp "$artifacts/at-100.png" "$artifacts/window-wine.png" 2>/dev/null || true
echo "The window under Wine: $passed passed, $failed failed; screenshots and files in $artifacts"
[ "$failed" -eq 0 ]

# The MSI, in a prefix of its own with no virtual desktop, as on a machine that never had the
# program: installed quietly, the installed window started until it shows, the installed
# CLI's --version and --version --verbose against the bill of materials installed beside it,
# Qt's DLLs as installed holding Debian's fixes; then the same version rebuilt (another
# ProductCode) installed over it and an upgrade by a newer MSI, one entry in Apps & features
# after each; then removed with the install folder gone and the user's history and files left.
passed=0 failed=0
wineserver -k; wineserver -w
export WINEPREFIX=$mingw/wineprefix-msi
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
start_server
wine wineboot --init >"$logs/wineboot-msi.log" 2>&1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$mingw/CMakeCache.txt")
IFS=. read -r major minor patch _ <<<"$version"
newer=$major.$minor.$((patch + 1))
msi=$("$root/scripts/build-msi.sh")
msi_rebuilt=$("$root/scripts/build-msi.sh" "$version" "$mingw/rebuilt/bh35q-$version-x64.msi")
msi_newer=$("$root/scripts/build-msi.sh" "$newer" "$mingw/upgrade/bh35q-$newer-x64.msi")
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/BH35_Q"
profile=$drive_c/users/$(whoami)
apps='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The entries of Apps & features that name BH35_Q: "DisplayVersion Publisher" each.
apps_entries() {
    wine reg query "$apps" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { if (name == "BH35_Q") print version, publisher; name = version = publisher = "" }
        $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 } $1 == "Publisher" { publisher = $3 }
        END { if (name == "BH35_Q") print version, publisher }'
}
step() {  # step WHAT COMMAND...: a row that passes when COMMAND does
    local what=$1
    shift
    if "$@"; then row "$what" ok; else row "$what" no "see $logs"; fi
}
# Now and then Wine fails to start a process at all ("failed to map the shared user data":
# where its memory lands at start-up is random); msiexec then never ran, and runs once more.
msiexec_quiet() {
    local out rc
    for _ in 1 2; do
        rc=0
        out=$(wine msiexec "$@" /qn 2>&1) || rc=$?
        printf '%s\n' "$out" >>"$logs/msiexec.log"
        [ "$rc" != 0 ] && [[ "$out" == *"failed to map the shared user data"* ]] || return "$rc"
        echo "msiexec did not start (Wine); once more" >>"$logs/msiexec.log"
    done
    return 1
}

step "install $(basename "$msi")" msiexec_quiet /i "$(winepath -w "$msi")"
step "in Program Files" test -f "$installed/bh35q.exe" -a -f "$installed/platforms/qwindows.dll" \
    -a -f "$installed/translations/qtbase_cs.qm" -a -f "$installed/doc/bh35q-cli.txt"
# The Start menu of all users on Windows; Wine 8's installer puts a per-machine shortcut
# into the user's own.
start_menu=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/BH35_Q.lnk"
            "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/BH35_Q.lnk")
in_start_menu() { [ -f "${start_menu[0]}" ] || [ -f "${start_menu[1]}" ]; }
step "Start-menu entry" in_start_menu
entries=$(apps_entries)
[ "$entries" = "$version KALDUR" ] && row "Apps & features: $entries" ok || row "Apps & features" no "$entries"
step "the installed window shows (--demo)" shows RD14 wine "$installed/bh35q.exe" --demo
out=$(wine "$installed/bh35q-cli.exe" --version 2>&1 | tr -d '\r')
[[ "$out" == *"$version"* ]] && row "the installed bh35q-cli --version" ok || row "the installed bh35q-cli --version" no "$out"
# The bill of materials beside the programs, and what the installed CLI shows of the same.
wine "$installed/bh35q-cli.exe" --version --verbose 2>&1 | tr -d '\r' >"$logs/installed-version-verbose.txt" || true
step "bh35q.cdx.json installed, the CLI's --version --verbose as it lists" \
    cmake -DBOM="$installed/bh35q.cdx.json" -DTEXT="$logs/installed-version-verbose.txt" \
          -P "$root/tests/shipped/version_text_matches_bom.cmake"
step "Qt6Gui.dll installed holds Debian's fix of CVE-2023-32763" \
    sh "$root/tests/shipped/qt_gui_has_debian_fixes.sh" "$installed/Qt6Gui.dll"
# The user's own: the history and a configuration file, which no uninstall may take.
mkdir -p "$profile/AppData/Local/BH35_Q" "$profile/Documents"
echo history >"$profile/AppData/Local/BH35_Q/history.sqlite"
echo '{}' >"$profile/Documents/čerpadlo.json"
# The same version rebuilt: another ProductCode, which replaces the one installed in place.
[ "$(product_code "$msi_rebuilt")" != "$(product_code "$msi")" ] && row "the rebuilt $version has another ProductCode" ok ||
    row "the rebuilt $version has another ProductCode" no "$(product_code "$msi")"
step "install $version rebuilt over it" msiexec_quiet /i "$(winepath -w "$msi_rebuilt")"
entries=$(apps_entries)
[ "$entries" = "$version KALDUR" ] && row "one entry after the same version again: $entries" ok ||
    row "one entry after the same version again" no "$(echo "$entries" | wc -l) entries: $entries"
step "the reinstalled window shows" shows RD14 wine "$installed/bh35q.exe" --demo
step "upgrade to $newer" msiexec_quiet /i "$(winepath -w "$msi_newer")"
entries=$(apps_entries)
[ "$entries" = "$newer KALDUR" ] && row "one entry after the upgrade: $entries" ok ||
    row "one entry after the upgrade" no "$(echo "$entries" | wc -l) entries: $entries"
step "the upgraded window shows" shows RD14 wine "$installed/bh35q.exe" --demo
step "uninstall" msiexec_quiet /x "$(winepath -w "$msi_newer")"
step "the install folder gone" test ! -e "$installed"
step "the Start-menu entry gone" test ! -e "${start_menu[0]}" -a ! -e "${start_menu[1]}"
[ -z "$(apps_entries)" ] && row "no entry in Apps & features" ok || row "no entry in Apps & features" no "$(apps_entries)"
step "the history and the user's files stay" test -f "$profile/AppData/Local/BH35_Q/history.sqlite" \
    -a -f "$profile/Documents/čerpadlo.json"
mkdir -p "$root/ci-artifacts"
cp "$msi" "$root/ci-artifacts/"
echo "The MSI under Wine: $passed passed, $failed failed; $(du -k "$msi" | cut -f1) KiB"
[ "$failed" -eq 0 ]
