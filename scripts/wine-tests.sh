#!/usr/bin/env bash
# Runs the tests of the Windows build (build-mingw/, made by scripts/build-mingw.sh) under
# Wine, in a prefix of its own made afresh on each run (build-mingw/wineprefix), with no
# display. The serial tests talk to real COM ports: each is a pseudo-terminal served by the
# Linux build's rd14-sim and linked into the prefix as dosdevices/comN.
#
# Then bh35q-cli.exe runs end to end against simulated units on COM ports: one table of
# command, exit status and what it must print, scan among them (the probe of every port
# at once, a silent COM port among them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
mingw=$root/build-mingw
jobs=${JOBS:-2}

export WINEPREFIX=$mingw/wineprefix
export WINEDEBUG=-all,err+all           # errors only (and no note about 32-bit Wine)
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install Mono or Gecko
unset DISPLAY WAYLAND_DISPLAY             # nothing here needs a window
logs=$mingw/wine-logs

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
}
trap cleanup EXIT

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
      printf '%s\r\n' "${port_reg[@]}"; } >"$reg"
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
register_ports
export BH35_TEST_PORT_UNIT=COM3 BH35_TEST_PORT_HIGH=COM12 BH35_TEST_PORT_SILENT=COM5 \
       BH35_TEST_PORT_SHORT=COM6 BH35_TEST_PORT_STALLED=COM7 BH35_TEST_PORT_IDLE_HANGUP=COM8 \
       BH35_TEST_PORT_HANGUP=COM10 BH35_TEST_PORT_MISSING="COM9 COM42" BH35_TEST_PORTS_REQUIRED=1

# ctest runs each .exe through wine (the toolchain's emulator), one after another: the
# serial tests share the units above, and the others take a few seconds together.
cd "$mingw"
ctest --output-on-failure "$@"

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
# A port held by a second process cannot be shown here: Wine keeps no share modes for
# devices, so a second open succeeds, and root passes a pseudo-terminal's exclusive mode.
# The kinds of refused opens have their table in test_win32_serial.
echo "bh35q-cli.exe under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
