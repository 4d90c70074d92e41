#!/usr/bin/env bash
# Builds the plug-in's code with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer coverage in build-asan/, runs the test suite there, then fuzzes
# setStateInformation for the given number of seconds (default 60).
#   bash scripts/fuzz.sh 3600     # an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/setup-debian.sh
export CCACHE_SLOPPINESS=time_macros
if [ ! -f build-asan/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMUTEBROOK_SANITIZE=address,undefined -DMUTEBROOK_FUZZ=ON
fi
cmake --build build-asan --target mutebrook_tests mutebrook_state_fuzzer

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-asan/tests/mutebrook_tests --gtest_brief=1

mkdir -p build-asan/fuzz-corpus build-asan/fuzz-findings
build-asan/tests/fuzz/mutebrook_state_fuzzer \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix=build-asan/fuzz-findings/ \
    build-asan/fuzz-corpus tests/fuzz/seeds
