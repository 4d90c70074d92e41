#!/usr/bin/env bash
# Builds and runs the tests under sanitizers, each kind in its own folder:
#   bash scripts/sanitize.sh address   # ASan + UBSan, build-asan/, every test
#   bash scripts/sanitize.sh thread    # TSan, build-tsan/, the concurrency and stress tests
# Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:?address or thread}"

bash scripts/setup-debian.sh
. scripts/ccache-env.sh

case "$kind" in
    address)
        dir=build-asan
        # The fuzzer's coverage rides along, so scripts/fuzz.sh reuses this folder.
        options=(-DMUTEBROOK_SANITIZE=address,undefined -DMUTEBROOK_FUZZ=ON)
        targets=(mutebrook_tests mutebrook_host_tests mutebrook_realtime_tests mutebrook_state_fuzzer)
        tests='.'
        export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        ;;
    thread)
        dir=build-tsan
        options=(-DMUTEBROOK_SANITIZE=thread)
        targets=(mutebrook_tests mutebrook_host_tests)
        tests='Concurrency|Stress'
        export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
        ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
fi
cmake --build "$dir" --target "${targets[@]}"
ctest --test-dir "$dir" --output-on-failure -j2 -R "$tests"
