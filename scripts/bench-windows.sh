#!/usr/bin/env bash
# make bench, for Windows (not in CI): the window's start-up under Wine against the smallest
# Qt window with a label (bench/floor_window.cpp) built and run the same way, and the MSI's
# size. Each start is timed from the spawn of `wine` until the program maps its window on
# an X server of its own (xev sees it); the median of BENCH_WINE_RUNS (7) alternating starts
# each, in a prefix made once (build-mingw/wineprefix-bench). Needs make windows first;
# prints nothing without build-mingw/BH35_Q.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mingw=$root/build-mingw
dist=$mingw/BH35_Q
runs=${BENCH_WINE_RUNS:-7}
if [ ! -f "$dist/bh35q.exe" ] || [ ! -f "$mingw/bh35q-floor.exe" ]; then
    echo "bench-windows: no window for Windows built (make windows); nothing measured"
    exit 0
fi

export WINEPREFIX=$mingw/wineprefix-bench WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH QT_PLUGIN_PATH QT_SCALE_FACTOR
xvfb_pid=
. "$root/scripts/wine-display.sh"
trap 'wineserver -k 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
start_xvfb "$mingw/xvfb-bench.log"
[ -d "$WINEPREFIX" ] || wine wineboot --init >/dev/null 2>&1
wineserver -p
# The floor beside the window, so that both load the same DLLs from the same folder.
floor=$mingw/bench-folder
rm -rf "$floor"
cp -R "$dist" "$floor"
cp "$mingw/bh35q-floor.exe" "$floor/"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
window=() bare=()
for ((i = 0; i < runs; i++)); do
    shown_ms=-
    shows RD14 wine "$floor/bh35q.exe" --demo --no-history && window+=("$shown_ms")
    line="run $((i + 1)): window $shown_ms ms"
    shown_ms=-
    shows bh35q-floor wine "$floor/bh35q-floor.exe" && bare+=("$shown_ms")
    echo "$line, floor $shown_ms ms" >&2
done
[ ${#window[@]} -gt 0 ] && [ ${#bare[@]} -gt 0 ] || { echo "bench-windows: no window showed under Wine" >&2; exit 1; }
w=$(printf '%s\n' "${window[@]}" | median)
f=$(printf '%s\n' "${bare[@]}" | median)
msi=$(ls "$mingw"/bh35q-*-x64.msi 2>/dev/null | head -1 || true)
echo
echo "Windows (under Wine)                          figure       reference    ratio  target"
printf 'start-up until the window shows              %6d ms    %6d ms    %5.2f  <= 1.25\n' \
    "$w" "$f" "$(echo "$w / $f" | bc -l)"
[ -z "$msi" ] || printf 'MSI size (%s)            %6d KiB\n' "$(basename "$msi")" "$(( $(stat -c %s "$msi") / 1024 ))"
