#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs them one after the other,
# sharing the given number of seconds (60 by default): fuzz_exchange gets half, the rest
# goes to fuzz_config_file. Fails on a crash, a sanitizer report, or an input that takes
# longer than 10 s. Findings are left in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
exchangeSeconds=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
configSeconds=$(( seconds - exchangeSeconds > 0 ? seconds - exchangeSeconds : 1 ))
build=$root/build-fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBH35_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_exchange fuzz_config_file -j"$(nproc)"

# Seeds: silence, a whole handshake with a write, a read and a selection after it, and
# the same with the line dropping right after the temperature reply. Each read below is
# 0x3F (a well-formed reply echoing the command) and five data bytes.
seeds=$build/seeds
mkdir -p "$seeds" "$build/corpus" "$build/artifacts"
ok='\x00\x3F'  # a write that goes out, then a reply
word="$ok\x00\x00\x00\x00\x01"
load=$(for _ in $(seq 12); do printf '%s' "$word"; done)
handshake="\x00$ok\x00\x00\x00\x00\x0F$ok\x00\x41\xA1\xC4\x09"
printf '' >"$seeds/silence"
printf "$handshake$ok\x00\x00\x9A\x7F\x63$load\x00\x08\x00\x01$ok\x00\x00\x08\x00\x01\x01\x04$word\x03\x07$ok\x00\x00\x06\x00\x01" \
    >"$seeds/session"
printf "$handshake\x00\x7F\x00\x00\x9A\x7F\x63\x20$load" >"$seeds/drop-after-temperature"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cd "$build"
./fuzz/fuzz_exchange -max_total_time="$exchangeSeconds" -timeout=10 -max_len=512 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds"

# Configuration files: a whole one, a part of one, and one a unit's odd words went into.
configSeeds=$build/config-seeds
mkdir -p "$configSeeds" "$build/config-corpus"
cat >"$configSeeds/whole" <<'JSON'
{"format": "bh35q-configuration", "version": 1, "saved": "2026-12-17T01:02:03Z",
 "unit": {"type": 15, "firmware": "1.101/120521", "description": "RD14-I", "port": "COM3"},
 "configuration": {"ai1.range": "4-20mA", "ai1.begin": 0, "ai1.end": 10000,
                   "ai2.range": "4-20mA", "ai2.begin": 0, "ai2.end": 10000,
                   "operation": "add", "ao.range": "4-20mA", "ao.begin": 0, "ao.end": 10000,
                   "filter": "none", "reaction": "none"}}
JSON
printf '{"format": "bh35q-configuration", "version": 1, "configuration": {"filter": "polynomial", "ao.end": -5}}' \
    >"$configSeeds/part"
printf '{"format": "bh35q-configuration", "version": 1, "configuration": {"reaction": 7, "ai1.begin": -32768}}' \
    >"$configSeeds/odd-words"
./fuzz/fuzz_config_file -max_total_time="$configSeconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -dict="$root/fuzz/config_file.dict" -artifact_prefix="$build/artifacts/" "$build/config-corpus" "$configSeeds"
