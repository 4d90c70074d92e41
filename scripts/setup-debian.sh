#!/usr/bin/env bash
# Installs what Mutebrook needs on Debian 12, from Debian's own packages only.
# Safe to run again: apt-get skips what is already there.
#   bash scripts/setup-debian.sh demo      # building the plug-in and the render tool, the demo
#   bash scripts/setup-debian.sh study     # the demo's, and numpy for the settings study
#   bash scripts/setup-debian.sh           # everything the test command needs
#   bash scripts/setup-debian.sh ardour    # everything, and Ardour and a JACK server, for tools/ardour/
set -euo pipefail

demo=(
    cmake ninja-build g++ pkg-config ccache
    # JUCE 7 as Debian ships it; it pulls in the -dev packages it builds against
    # (zlib, libpng, libjpeg, FLAC, X11, ALSA, freetype, ...).
    juce-modules-source
    # the render tool's audio files and loudness: libsndfile, libFLAC, libebur128
    libsndfile1-dev libflac-dev libebur128-dev
    # the build configures the tests and the benchmark too
    libgtest-dev libbenchmark-dev
    # the demo: speech for its talkers, and the scripts that make and measure them
    espeak-ng python3
)
study=(python3-numpy)
tests=(
    # clang with its sanitizer and libFuzzer runtimes, for the sanitizer build and the fuzzer
    clang libclang-rt-14-dev llvm
    # the window tests' virtual display
    xvfb xauth
    # the render tool's tests: two common readers that must take its files without a
    # warning, and a JSON Schema validator for its report
    sox sndfile-programs python3-jsonschema
    # the Windows build: MinGW-w64, its zlib, Debian's source tools (for libpng,
    # libjpeg, libFLAC, libsndfile and libebur128), and Wine to run the Windows check
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine64
    # the release files: the Debian package's manual page and its check, the
    # Windows installer and zip, and the LV2 bundle's index (lv2ls)
    help2man lintian nsis zip lilv-utils
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
. /etc/os-release

case "${1:-all}" in
    demo)   packages=("${demo[@]}") ;;
    study)  packages=("${demo[@]}" "${study[@]}") ;;
    all)    packages=("${demo[@]}" "${study[@]}" "${tests[@]}") ;;
    ardour)
        packages=("${demo[@]}" "${study[@]}" "${tests[@]}" ardour jackd2)
        # JACK's package asks whether to allow real-time priority; a check needs none.
        echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
        ;;
    *) echo "usage: $0 [demo|study|all|ardour]" >&2; exit 2 ;;
esac

# The source entries that match this machine's own binary entries for its
# release, whichever mirror or proxy they name: deb822 stanzas with "deb" made
# "deb-src", and one-line "deb" entries likewise.
deb_src_stanzas() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v codename="$VERSION_CODENAME" '
            BEGIN { RS = ""; ORS = "\n\n" }
            $0 ~ /(^|\n)Types:([^\n]* )?deb( [^\n]*)?(\n|$)/ && $0 ~ ("(^|\n)Suites:[^\n]*" codename) && $0 !~ /(^|\n)Enabled: *[Nn]o/ {
                sub(/Types:[^\n]*/, "Types: deb-src"); print
            }' "$f"
    done
}
deb_src_lines() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v codename="$VERSION_CODENAME" '$1 == "deb" && index($0, " " codename) { $1 = "deb-src"; print }' "$f"
    done
}

# The Windows build makes its libraries from Debian's source
# packages, which need source entries for the release this machine runs.
if [ "${1:-all}" != demo ] && [ "${1:-all}" != study ] \
    && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    stanzas=$(deb_src_stanzas)
    lines=$(deb_src_lines)
    if [ -z "$stanzas$lines" ]; then
        echo "setup: no apt source for Debian $VERSION_CODENAME found to take source packages from" >&2
        exit 1
    fi
    [ -z "$stanzas" ] || echo "$stanzas" | $sudo tee /etc/apt/sources.list.d/mutebrook-deb-src.sources >/dev/null
    [ -z "$lines" ] || echo "$lines" | $sudo tee /etc/apt/sources.list.d/mutebrook-deb-src.list >/dev/null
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
