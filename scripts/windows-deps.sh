#!/usr/bin/env bash
# Builds the static MinGW libraries the Windows build needs and Debian does not
# ship for MinGW (libpng, libjpeg; libFLAC, libsndfile and libebur128 for the
# render tool), from Debian's own source packages, into
# build-win-deps/prefix. Does nothing when they are already there. The source
# packages come through the deb-src line that scripts/setup-debian.sh adds.
set -euo pipefail
cd "$(dirname "$0")/.."

root="$PWD/build-win-deps"
prefix="$root/prefix"
if [ -f "$prefix/lib/libpng.a" ] && [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpegint.h" ] \
    && [ -f "$prefix/lib/libFLAC.a" ] && [ -f "$prefix/lib/libsndfile.a" ] && [ -f "$prefix/lib/libebur128.a" ]; then
    exit 0
fi

rm -rf "$root/src"
mkdir -p "$root/src" "$prefix"

# The newest source of a package, else its release's own: a mirror may lack
# the source of the latest security update for a while.
. /etc/os-release
fetch_source() {
    local dir="$root/src/$1"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq --download-only "$1" >/dev/null 2>&1); then
        echo "windows-deps: the newest source of $1 is not on the mirror; taking $VERSION_CODENAME's own"
        rm -rf "$dir" && mkdir -p "$dir"
        (cd "$dir" && apt-get source -qq --download-only "$1/$VERSION_CODENAME" >/dev/null)
    fi
    (cd "$root/src" && dpkg-source -x --no-check "$dir"/*.dsc >/dev/null)
}
for package in libpng1.6 libjpeg-turbo flac libsndfile; do
    fetch_source "$package"
done

toolchain="$PWD/cmake/MinGW64.cmake"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")

png_src=$(find "$root/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
cmake -S "$png_src" -B "$root/png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF >/dev/null
cmake --build "$root/png" --target install >/dev/null

jpeg_src=$(find "$root/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
cmake -S "$jpeg_src" -B "$root/jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF >/dev/null
cmake --build "$root/jpeg" --target install >/dev/null

# JUCE's JPEG loader defines JPEG_INTERNALS, which wants jpegint.h beside jpeglib.h.
cp "$jpeg_src/jpegint.h" "$prefix/include/"

flac_src=$(find "$root/src" -maxdepth 1 -type d -name 'flac-*' | head -n 1)
cmake -S "$flac_src" -B "$root/flac" "${common[@]}" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF \
    -DWITH_FORTIFY_SOURCE=OFF >/dev/null
cmake --build "$root/flac" --target install >/dev/null

# libsndfile for its PCM code alone: no external codecs, no programs.
sndfile_src=$(find "$root/src" -maxdepth 1 -type d -name 'libsndfile-*' | head -n 1)
cmake -S "$sndfile_src" -B "$root/sndfile" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF \
    -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF >/dev/null
cmake --build "$root/sndfile" --target install >/dev/null

# libebur128: the upstream tarball alone (Debian's packaging of it changes no
# code, and some mirrors lack it), fetched by apt with the hash from the signed
# source index.
read -r uri name _ hash < <(apt-get source --print-uris -qq libebur128 | tr -d "'" | grep '\.orig\.tar\.')
/usr/lib/apt/apt-helper download-file "$uri" "$root/src/$name" "$hash" >/dev/null
tar -xf "$root/src/$name" -C "$root/src"
ebur128_src=$(find "$root/src" -maxdepth 1 -type d -name 'libebur128-*' | head -n 1)
cmake -S "$ebur128_src" -B "$root/ebur128" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON >/dev/null
cmake --build "$root/ebur128" --target install >/dev/null

echo "built libpng, libjpeg, libFLAC, libsndfile and libebur128 for MinGW into $prefix"
