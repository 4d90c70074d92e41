#!/usr/bin/env bash
# Configures and builds everything into ./build (the "release" preset) with
# Ninja and ccache. Extra arguments go to the build, e.g. --target Mutebrook_VST3.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/ccache-env.sh
cmake --preset release >/dev/null
cmake --build --preset release "$@"
