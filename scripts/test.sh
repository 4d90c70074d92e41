#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the plain build and the standard VST 3 validators on its bundle, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency and stress tests under ThreadSanitizer, a minute of fuzzing the
# state loader, the Windows x64 bundle cross-built and checked under Wine, and
# the release files (Debian package, Windows installer) made and checked.
# Each build folder's settings are a preset of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo; echo "== $1 ($(date +%T))"; }

step "set-up"
bash scripts/setup-debian.sh

step "build and test"
bash scripts/build.sh
ctest --preset release

step "VST 3 validators"
bash scripts/validate.sh linux

step "AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh address

step "ThreadSanitizer"
bash scripts/sanitize.sh thread

step "fuzzing the state loader"
bash scripts/fuzz.sh 60

step "Windows x64 build, checked under Wine"
bash scripts/windows.sh

step "release files: the Debian package and the Windows installer, checked"
bash scripts/package.sh
bash scripts/package-test.sh

step "done"
