#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2

# The same code under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# minute of fuzzing the state loader.
bash scripts/fuzz.sh 60
