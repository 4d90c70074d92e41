#!/usr/bin/env bash
# Installs what building and testing Mutebrook needs on Debian 12, from Debian's
# own packages only. Safe to run again: apt-get skips what is already there.
#   bash scripts/setup-debian.sh           # building, testing, the demo
#   bash scripts/setup-debian.sh ardour    # also Ardour and a JACK server, for tools/ardour/
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    # JUCE 7 as Debian ships it; it pulls in the -dev packages it builds against
    # (zlib, libpng, libjpeg, FLAC, X11, ALSA, freetype, ...).
    juce-modules-source
    libgtest-dev libbenchmark-dev
    # clang with its sanitizer and libFuzzer runtimes, for the sanitizer build and the fuzzer
    clang libclang-rt-14-dev llvm
    # the demo: speech for its talkers, and the scripts that make and measure them
    # (the settings study needs numpy, in Debian's own Python)
    espeak-ng python3 python3-numpy
    # the render tool's tests: two common readers that must take its files without a warning
    sox sndfile-programs
    # the Windows build: MinGW-w64, its zlib, Debian's source tools (for libpng,
    # libjpeg and libFLAC), and Wine with a virtual display to run the Windows check
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine64 xvfb xauth
    # the release files: the Debian package's manual page and its check, the
    # Windows installer and zip, and the LV2 bundle's index (lv2ls)
    help2man lintian nsis zip lilv-utils
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ "${1:-}" = ardour ]; then
    packages+=(ardour jackd2)
    # JACK's package asks whether to allow real-time priority; a check needs none.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
fi

# The Windows build makes libpng, libjpeg and libFLAC from Debian's source packages,
# which need a deb-src line for the suite this machine runs.
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    . /etc/os-release
    $sudo tee /etc/apt/sources.list.d/mutebrook-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
