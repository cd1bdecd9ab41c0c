#!/usr/bin/env bash
# make bench: builds the benchmarks in release mode (build-bench/), runs them, prints one
# table, and records it with the machine it came from in bench/RESULTS.md.
# Settings (environment): BENCH_FIGURES (default 1234), BENCH_CONNECT_RUNS (7),
# BENCH_EXCHANGES (2000), BENCH_IDLE_SECONDS (30), BENCH_STARTUP_RUNS (9),
# BENCH_REPLY_DELAY_MS (0), BENCH_RESULTS (where to record; "-" records nothing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
results=${BENCH_RESULTS:-bench/RESULTS.md}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBH35_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target bh35-bench >/dev/null

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
table=$("$build/bench/bh35-bench")
echo
echo "$table"

[ "$results" = "-" ] && exit 0
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
{
  echo "# Benchmark results"
  echo
  echo "Recorded by \`make bench\` (scripts/bench.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'); rerun it to"
  echo "replace them. Each figure is the median of several runs, compared in the same run with"
  echo "its reference; the single runs are printed on stderr while it runs."
  echo
  echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r), Qt $("$build/bench/bh35-bench" --qt-version),"
  echo "release build, QT_QPA_PLATFORM=$QT_QPA_PLATFORM."
  echo
  echo "$table"
} >"$results"
echo "Recorded in $results"
