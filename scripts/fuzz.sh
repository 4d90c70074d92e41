#!/usr/bin/env bash
# Fuzzes setStateInformation with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 60), in
# the sanitizer build folder (the "fuzz" preset), and says how many inputs it
# ran. Needs what scripts/setup-debian.sh installs.
#   bash scripts/fuzz.sh 3600     # an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

. scripts/ccache-env.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-asan/fuzz-corpus build-asan/fuzz-findings
log=build-asan/fuzz.log
status=0
build-asan/tests/fuzz/mutebrook_state_fuzzer \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict=tests/fuzz/state.dict \
    -artifact_prefix=build-asan/fuzz-findings/ \
    build-asan/fuzz-corpus tests/fuzz/seeds >"$log" 2>&1 || status=$?

tail -n 40 "$log"
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "fuzzed setStateInformation for $seconds s: ${runs:-0} inputs run, corpus $(ls build-asan/fuzz-corpus | wc -l) files, exit $status"
exit "$status"
