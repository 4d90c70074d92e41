#!/usr/bin/env bash
# Checks the built VST 3 and LV2 bundles in Debian 12's Ardour 7.3, headless:
# a mono track with strict I/O (Ardour's default for new tracks), a mono track
# without it, and a stereo track, each with generated noise and one Mutebrook;
# says what reaches the track's output. Not part of the tests: Ardour can crash
# on exit, and it needs a JACK server (started here with its dummy driver).
#   bash tools/ardour/check-ardour.sh      # after scripts/build.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup-debian.sh ardour

# A home of its own, so Ardour finds just these bundles and leaves the user's settings alone.
work=$(mktemp -d)
trap 'kill "$jack" 2>/dev/null || true; cp "$work/jack.log" /tmp/last-jack.log 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
cp -r build/plugin/Mutebrook_artefacts/Release/VST3/Mutebrook.vst3 "$HOME/.vst3/"
cp -r build/plugin/Mutebrook_artefacts/Release/LV2/Mutebrook.lv2 "$HOME/.lv2/"
JACK_NO_AUDIO_RESERVATION=1 jackd -t 10000 -d dummy -r 48000 -p 1024 >"$work/jack.log" 2>&1 &
jack=$!
sleep 2

# Ardour indexes VST 3 bundles with its scanner, whose cache it reads once its
# own configuration exists: start it once, then scan.
CHECK_SESSION="$work/first-start" CHECK_FORMAT=none CHECK_CHANNELS=1 CHECK_STRICT=1 \
    timeout 120 ardour7-lua tools/ardour/check_case.lua >/dev/null 2>&1 || true
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/Mutebrook.vst3"

# Each case runs three times in a session of its own: now and then a headless
# session plays nothing at all, with or without a plug-in (the first row, with
# none, shows how often), so one silent run alone proves nothing.
echo "Generated noise peaks at -18 dBFS; one Mutebrook alone on a track passes it at 0 dB."
for format in none VST3 LV2; do
    for layout in "1 1 mono track, strict I/O" "1 0 mono track, no strict I/O" "2 1 stereo track, strict I/O"; do
        read -r channels strict name <<<"$layout"
        [ "$format" != none ] || [ "$channels$strict" = 11 ] || continue
        results=()
        for run in 1 2 3; do
            result=$(CHECK_SESSION="$work/session-$format-$channels$strict-$run" CHECK_FORMAT=$format CHECK_CHANNELS=$channels \
                CHECK_STRICT=$strict timeout 120 ardour7-lua tools/ardour/check_case.lua 2>/dev/null | sed -n 's/^RESULT //p' || true)
            results+=("${result:-no result (Ardour failed)}")
        done
        printf '%-5s %-28s %s | %s | %s\n' "$format" "$name:" "${results[0]}" "${results[1]##*, }" "${results[2]##*, }"
    done
done
