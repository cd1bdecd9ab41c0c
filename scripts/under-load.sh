#!/usr/bin/env bash
# Runs every suite whose tests start threads, processes or servers, or wait on a clock, RUNS
# times over (50 by default), with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, as scripts/sanitize.sh builds it), beside two busy loops that keep both cores
# of the build machine loaded. A suite passes when every one of its runs did; the first run
# that fails stops that suite's repeats, and its output is shown. A failure is a fault to
# mend, never a run to retry.
#   scripts/under-load.sh [RUNS] [REGEX]   REGEX: only the suites it matches
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-asan
runs=${1:-50}
only=${2:-}
jobs=$(nproc 2>/dev/null || echo 2)

# The serial line and its peers, the session and the probe, the bench of units and the loop,
# the CLI's runs, the history's writers and pushers, the history server and its readers,
# bh35q-web's server, and the window's exchanges, series and dialogs.
suites=(test_exchange test_posix_serial test_com_port test_pty_connect test_unit_session
        test_port_probe test_unit_search test_unit_bench test_cli test_cli_server
        test_history_processes test_history_store test_history_server test_server_rules
        test_server_chain test_web_parts test_web_pages test_http_server test_main_window
        test_series test_history_window test_history_server_window test_fault_matrix)
if [ -n "$only" ]; then
    mapfile -t suites < <(printf '%s\n' "${suites[@]}" | grep -E -- "$only" || true)
    [ ${#suites[@]} -gt 0 ] || { echo "under-load.sh: no suite matches $only" >&2; exit 2; }
fi
regex="^($(IFS='|'; echo "${suites[*]}"))\$"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBH35_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$jobs"

# The load: one busy loop for each core, stopped by their process ids whatever happens.
loops=()
stop_loops() {
    local pid
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for _ in 1 2; do
    (while :; do :; done) &
    loops+=($!)
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$build"
start=$(date +%s)
rc=0
ctest --output-on-failure -j"$jobs" -R "$regex" --repeat until-fail:"$runs" || rc=$?
took=$(($(date +%s) - start))
echo "under-load.sh: $runs runs of each suite beside two busy loops, sanitizers on:" \
     "$((took / 60)) min $((took % 60)) s, $([ $rc = 0 ] && echo "every run passed" || echo "FAILED")"
exit $rc
