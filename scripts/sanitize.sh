#!/usr/bin/env bash
# Builds and runs the tests under sanitizers, each kind in its own folder:
#   bash scripts/sanitize.sh address   # ASan + UBSan, build-asan/, every test
#   bash scripts/sanitize.sh thread    # TSan, build-tsan/, the tests where threads meet
# The presets of the same names say what each builds and runs. Any sanitizer
# report fails the run. Needs what scripts/setup-debian.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    address) preset=asan ;;
    thread)  preset=tsan ;;
    *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac

. scripts/ccache-env.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
