#!/usr/bin/env bash
# Cross-builds the Windows x64 Mutebrook.vst3 and mutebrook-render.exe with
# MinGW-w64 into build-win/ (the "windows" preset), checks that both need
# nothing but Windows' own DLLs and that the DLL exports the VST 3 entry points,
# loads the bundle in a Windows test host under Wine (the editor under a virtual
# X display), runs the SDK's validator on it under Wine, and compares what the
# Windows render tool writes with what the Linux one writes. Needs what
# scripts/setup-debian.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows-deps.sh
. scripts/ccache-env.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

bundle=build-win/plugin/Mutebrook_artefacts/Release/VST3/Mutebrook.vst3
dll="$bundle/Contents/x86_64-win/Mutebrook.vst3"
echo "Windows bundle: $bundle"

# Only Windows' own DLLs, and the three entry points a VST 3 host looks for.
tool=build-win/tools/mutebrook-render.exe
for binary in "$dll" "$tool"; do
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p' | sort -u)
    echo "$(basename "$binary") imports: $(echo $imports)"
    if echo "$imports" | grep -iqE 'libstdc|libgcc|libwinpthread|mingw'; then
        echo "$binary depends on MinGW runtime DLLs" >&2
        exit 1
    fi
done
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on {print $NF}')
echo "DLL exports: $(echo $exports)"
for entry in GetPluginFactory InitDll ExitDll; do
    echo "$exports" | grep -qx "$entry" || { echo "the DLL does not export $entry" >&2; exit 1; }
done

echo "Version resource:"
python3 scripts/pe-version.py "$dll" | sed 's/^/  /'

# Wine keeps its prefix in the build folder; its first start takes a while.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64 # Debian's wine64 without the 32-bit wrapper package
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
check=build-win/tests/windows/mutebrook-windows-check.exe
module="Z:$(realpath "$dll" | tr / '\\')"

echo "Under Wine:"
"$wine" "$check" "$module"

# The editor run gets a wine server of its own, started on the virtual display:
# reusing the one the first run started without a display made the test host's
# window code (the framework's v-blank tracking via DXGI) crash on a null output.
/usr/lib/wine/wineserver64 -k || true
/usr/lib/wine/wineserver64 -w || true
echo "Under Wine, with the editor on a virtual display:"
xvfb-run -a "$wine" "$check" "$module" --editor

# The rest runs without a display again, on a wine server of its own.
/usr/lib/wine/wineserver64 -k || true
/usr/lib/wine/wineserver64 -w || true

echo "The SDK's validator, under Wine:"
bash scripts/validate.sh windows

echo "mutebrook-render.exe under Wine against the Linux mutebrook-render, on one generated panel:"
bash scripts/build.sh --target mutebrook-render >/dev/null
python3 tests/windows/render_matches_linux.py build-win/render-check build/tools/mutebrook-render build/tools/Mutebrook.vst3 \
    "$tool" "$bundle" "$wine"
