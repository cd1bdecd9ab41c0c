#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs them for the given number of
# seconds of fuzzing (60 by default), two at a time on the machine's two cores: fuzz_exchange
# for half of them, and beside it fuzz_config_file then fuzz_web_request (bh35q-web's
# requests), a quarter each; the stage so takes half the time. Fails on a crash, a sanitizer
# report, or an input that takes longer than 10 s. Findings are left in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
exchangeSeconds=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
configSeconds=$(( (seconds - exchangeSeconds) / 2 > 0 ? (seconds - exchangeSeconds) / 2 : 1 ))
webSeconds=$(( seconds - exchangeSeconds - configSeconds > 0 ? seconds - exchangeSeconds - configSeconds : 1 ))
build=$root/build-fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DBH35_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_exchange fuzz_config_file fuzz_web_request -j"$(nproc)"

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
# Its output to a log of its own, shown when it has ended, so that the two do not interleave.
./fuzz/fuzz_exchange -max_total_time="$exchangeSeconds" -timeout=10 -max_len=512 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" "$seeds" >"$build/exchange.log" 2>&1 &
exchange=$!
exchange_ended() {
    local rc=0
    wait "$exchange" || rc=$?
    echo "fuzz.sh: fuzz_exchange:"
    cat "$build/exchange.log"
    return $rc
}
# A failure of the two below still waits for fuzz_exchange and shows what it found.
trap 'exchange_ended || true' EXIT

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

# bh35q-web's requests: a line each for the method, the target, the cookies, the content type,
# the body, the languages and the client; "@S" is the signed-in session's cookie, "@T" its
# form token.
webSeeds=$build/web-seeds
mkdir -p "$webSeeds" "$build/web-corpus"
printf 'GET\n/records?text=%%C5%%BE&tag=PS4&result=not-done&from=2026-03-01&to=2026-03-02\nbh35q_session=@S\n\n\ncs\n192.0.2.7\n' \
    >"$webSeeds/list"
printf 'GET\n/records?after=2026-03-01T08:00:02.123456Z~3&n=51\nbh35q_session=@S; bh35q_lang=en\n\n\n\n10.0.0.1\n' \
    >"$webSeeds/next-page"
printf 'GET\n/records/00000000-0000-4000-8000-000000000001/5\nbh35q_session=@S\n\n\nen\n::1\n' >"$webSeeds/record"
printf 'GET\n/records/00000000-0000-4000-8000-000000000001/2/certificate.pdf\nbh35q_session=@S\n\n\n\n::1\n' \
    >"$webSeeds/certificate"
printf 'GET\n/tags/PS4%%20FT%%2F101\nbh35q_session=@S\n\n\n\n::1\n' >"$webSeeds/tag"
printf 'GET\n/records.csv?station=bench-a\nbh35q_session=@S\n\n\n\n::1\n' >"$webSeeds/export"
printf 'POST\n/language\nbh35q_session=@S\napplication/x-www-form-urlencoded\ncsrf=@T&lang=cs&back=%%2Frecords\n\n::1\n' \
    >"$webSeeds/language"
printf 'POST\n/signout\nbh35q_session=@S\napplication/x-www-form-urlencoded\ncsrf=@T\n\n::1\n' >"$webSeeds/sign-out"
printf 'POST\n/signin\nbh35q_form=@T\napplication/x-www-form-urlencoded\ncsrf=@T&login=reader&password=wrong\n\n::1\n' \
    >"$webSeeds/sign-in"
printf 'GET\n/records\nbh35q_session=@S\n\n\n\n::1\n\xff' >"$webSeeds/expired"
./fuzz/fuzz_web_request -max_total_time="$webSeconds" -timeout=10 -max_len=2048 -print_final_stats=1 \
    -dict="$root/fuzz/web_request.dict" -artifact_prefix="$build/artifacts/" "$build/web-corpus" "$webSeeds"
trap - EXIT
exchange_ended
