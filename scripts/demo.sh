#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Mutebrook, installs the bundle in
# ~/.vst3 and shows it working in a real VST 3 host path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
bash scripts/build.sh --target Mutebrook_VST3 mutebrook-demo
cmake --install build --component plugin

echo
build/tools/mutebrook-demo "$HOME/.vst3/Mutebrook.vst3"
