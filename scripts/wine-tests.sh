#!/usr/bin/env bash
# Runs the tests of the Windows build (build-mingw/, made by scripts/build-mingw.sh) under
# Wine, in a prefix of its own made afresh on each run (build-mingw/wineprefix), with no
# display. The serial tests talk to real COM ports: each is a pseudo-terminal served by the
# Linux build's rd14-sim and linked into the prefix as dosdevices/comN.
#
# Another .exe runs against a simulated unit the same way, once the ports below are up:
#   start_unit COM20 --instant            # rd14-sim with these flags, as COM20
#   run_windows build-mingw/bh35q-cli.exe --port COM20 info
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
register_ports
export BH35_TEST_PORT_UNIT=COM3 BH35_TEST_PORT_HIGH=COM12 BH35_TEST_PORT_SILENT=COM5 \
       BH35_TEST_PORT_SHORT=COM6 BH35_TEST_PORT_STALLED=COM7 BH35_TEST_PORT_IDLE_HANGUP=COM8 \
       BH35_TEST_PORT_HANGUP=COM10 BH35_TEST_PORT_MISSING="COM9 COM42" BH35_TEST_PORTS_REQUIRED=1

# ctest runs each .exe through wine (the toolchain's emulator), one after another: the
# serial tests share the units above, and the others take a few seconds together.
cd "$mingw"
ctest --output-on-failure "$@"

# Runs of other programs against simulated units follow here, each a unit and a run:
#   start_unit COM20 --instant --hang-up-after 3
#   run_windows "$mingw/bh35q-cli.exe" --port COM20 show
