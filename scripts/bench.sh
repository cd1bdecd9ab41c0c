#!/usr/bin/env bash
# make bench: builds the benchmarks in release mode (build-bench/), runs them, prints one
# table, and records it with the machine it came from in bench/RESULTS.md.
# Settings (environment): BENCH_FIGURES (default 1234567890w; 0 is figure 10, w figure 11), BENCH_CONNECT_RUNS (7),
# BENCH_EXCHANGES (2000), BENCH_IDLE_SECONDS (30), BENCH_STARTUP_RUNS (15),
# BENCH_REPLY_DELAY_MS (0), BENCH_APPLY_RUNS (7), BENCH_SILENT_RUNS (3), BENCH_HISTORY_RUNS (15),
# BENCH_SCAN_RUNS (7), BENCH_UNITS_RUNS (5), BENCH_PUSH_RECORDS (100000), BENCH_WEB_RUNS (31),
# BENCH_WEB_SECONDS (20),
# BENCH_RESULTS (where to record; "-" records nothing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
results=${BENCH_RESULTS:-bench/RESULTS.md}

# Quiet unless something fails.
quiet() { local out; out=$("$@" 2>&1) || { echo "$out" >&2; return 1; }; }
quiet cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBH35_BENCH=ON
quiet cmake --build "$build" -j "${JOBS:-2}" --target bh35-bench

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
  echo "its reference; the single runs are printed on stderr while it runs. Rows marked"
  echo "\"information\" have no target: they show how much of a figure is the machine's."
  echo
  echo "- 1: the press on Connect until the configuration panel is visible, against the virtual"
  echo "  unit pacing a 4800-baud line on a pseudo-terminal; the reference is the line's minimum"
  echo "  for the 15 exchanges. The bare client does the same exchanges without the window."
  echo "- 2: one identify exchange through the window's Send against the instant unit."
  echo "- 3: CPU of the connected, idle program (the unit is another process, rd14-sim)."
  echo "- 4: spawn until the first window is painted, and peak resident memory (VmHWM), against"
  echo "  the smallest Widgets window that shows text (bench/floor_window.cpp: a window with one"
  echo "  label). A window without any text never loads fonts; it is shown for information."
  echo "- 5: bh35q-cli applying a file that differs in all twelve words, spawn to exit, against"
  echo "  rd14-sim pacing 4800 baud; the reference is the line's minimum for its 39 exchanges."
  echo "- 6: the load of the twelve words from a unit that answers the handshake and then nothing,"
  echo "  through the session on a pseudo-terminal at 4800 baud; the reference is what it took with"
  echo "  the earlier quiet wait (12 read limits of 800 ms and 11 waits of 65 ms)."
  echo "  It records into a history of its own, as a user's apply does."
  echo "- 7: the history. The same apply recorded against it with --no-history, interleaved"
  echo "  (ABBA); and bh35q-cli history --limit 50 on a history of 100,000 records of twelve"
  echo "  writes each, spawn to exit, against its budget of 50 ms."
  echo "- 8: bh35q-cli scan of 8 pseudo-terminals (3 rd14-sim units pacing 4800 baud, 4 silent,"
  echo "  1 with bad check bytes), spawn to exit. Every port is probed at once: the reference is"
  echo "  the 800 ms read limit plus one frame's time. With --first, the reference is the line's"
  echo "  minimum for the four exchanges of a found port (116.7 ms)."
  echo "- 7: bh35q-cli apply of a file that differs in all twelve words to 8 rd14-sim units pacing"
  echo "  4800 baud at once (--port eight times), spawn to exit, against the same apply on one"
  echo "  unit in the same run. Then apply --loop --count 1 on a port whose unit is off the"
  echo "  bench: it is put back after a random delay (SIGUSR1), and the time runs until its line"
  echo "  is printed; the bound is one read limit (800 ms, the longest ask of a silent slot)"
  echo "  plus 1.05 x the line minimum of the unit's 39 exchanges."
  echo "- 10: the history server, a PostgreSQL 15 of the bench's own on 127.0.0.1. bh35q-cli apply"
  echo "  with --server against the same apply without, interleaved (ABBA), spawn to its result"
  echo "  printed (the push runs on its own thread; the run then waits for it before it exits,"
  echo "  shown for information). history push of 100,000 records of twelve writes each, spawn to"
  echo "  exit, against 5,000 records a second. history --server --limit 50 over a million records"
  echo "  from 20 benches, spawn to exit, against 100 ms."
  echo "- 11: bh35q-web over HTTPS on 127.0.0.1, reading a million records from 20 stations, each"
  echo "  chained, on a PostgreSQL 15 of the bench's own with TLS (filled set-based in SQL by its"
  echo "  owner). One client signed in as a reader, on one kept connection, request to whole answer:"
  echo "  the list's first page against 50 ms, filtered lists against 80 ms, a record's page against"
  echo "  30 ms, its certificate (PDF) against 300 ms, each a median; the style sheet (no database) is"
  echo "  the HTTP floor. Then 16 clients, each signed in on its own, for 20 s through lists,"
  echo "  filtered lists and records: the 95th percentile against 200 ms, the errors, and"
  echo "  bh35q-web's peak resident memory (VmHWM) against 64 MiB."
  echo
  echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r), Qt $("$build/bench/bh35-bench" --qt-version),"
  echo "release build, QT_QPA_PLATFORM=$QT_QPA_PLATFORM."
  echo
  echo "$table"
} >"$results"
echo "Recorded in $results"
