#!/usr/bin/env bash
# Builds the 64-bit Windows program, build-windows/lagorin.exe, on a Debian 12
# machine: installs the MinGW-w64 cross compilers, fetches the pinned
# miniaudio header, builds FLTK 1.3.11 for Windows from Debian's source
# package (once: it is kept in build-windows/fltk/), takes the remote
# control's HTTP and JSON headers from Debian's packages (the HTTP library's
# into third_party/ as the Linux build does, the JSON library's once into
# build-windows/json-library/) and cross-compiles the program, with the
# licence and the notices of the libraries it carries beside it.
#
# Exits with status 2, saying why, when something the build needs cannot be
# had on this machine (packages, a library's source); any other failure is 1.
# Extra arguments are passed to the CMake configure step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

build_dir=build-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
packages=(build-essential cmake g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64)

# Debian 12 carries FLTK 1.3.8, whose source archive is incomplete, so the
# source comes from Debian 13's fltk1.3 package (1.3.11, the last 1.3 release).
fltk_dir=$root/$build_dir/fltk
fltk_prefix=$fltk_dir/install
fltk_tarball=fltk1.3_1.3.11.orig.tar.gz
fltk_sha256=92805abc84505e3e7e27aec775ab0754ecb4182fe2d8ff2a9d568ccdcb2811ac
# Static libraries only, with the toolkit's own image and compression
# libraries; no OpenGL, tests, examples or documentation.
fltk_options=(-DCMAKE_BUILD_TYPE=Release -DOPTION_BUILD_SHARED_LIBS=OFF -DOPTION_USE_GL=OFF
              -DFLTK_BUILD_TEST=OFF -DFLTK_BUILD_EXAMPLES=OFF -DOPTION_CAIRO=OFF
              -DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF
              -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_BUILD_HTML_DOCUMENTATION=OFF
              -DOPTION_BUILD_PDF_DOCUMENTATION=OFF)

# The time-stretcher, from Debian 12's soundtouch source package (2.3.2):
# the library alone, on floats, without OpenMP.
soundtouch_dir=$root/$build_dir/soundtouch
soundtouch_prefix=$soundtouch_dir/install
soundtouch_tarball=soundtouch_2.3.2+ds1.orig.tar.xz
soundtouch_sha256=9f07b1583d798c3b1caa4a45941468992441688ce5c9164bed7121f12d3032a5
soundtouch_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DSOUNDSTRETCH=OFF -DOPENMP=OFF
                    -DINTEGER_SAMPLES=OFF -DSOUNDTOUCH_DLL=OFF)

# The remote control's JSON library, from Debian 12: its binary package holds
# its headers and its CMake package as they are. (The HTTP library's single
# header is fetched for both builds by scripts/fetch_httplib.sh.)
json_dir=$root/$build_dir/json-library
json_prefix=$json_dir/install
json_version=3.11.2-2
json_deb=nlohmann-json3-dev_3.11.2-2_all.deb
json_sha256=ec57940def6b6186c30be0e0ee81d1e58f86d11a54a145b28686a1e3e4aae801

cannot_build() {
    echo "build-windows.sh: cannot build for Windows on this machine: $*" >&2
    exit 2
}

install_packages() {
    local list=("${packages[@]}")
    # npm fetches the audio library; a machine may have its own Node.js already.
    command -v npm >/dev/null || list+=(npm)
    scripts/install_packages.sh "${list[@]}" || cannot_build "the packages ${list[*]} could not be installed"
}

# shellcheck source=scripts/debian_packages.sh
source "$root/scripts/debian_packages.sh"
cannot_fetch() { cannot_build "$@"; }

# fetch_source DIR SUITE PACKAGE TARBALL SHA256: puts the upstream tarball of
# the source package PACKAGE of Debian's SUITE into DIR, unless a good one is
# there already, and refuses any other.
fetch_source() {
    local dir=$1 suite=$2 package=$3 tarball=$4 sha256=$5
    file_is_good "$dir/$tarball" "$sha256" && return 0

    use_private_apt "$dir" "$suite" deb-src
    rm -f "$dir/$tarball"
    (cd "$dir" && apt-get "${apt_options[@]}" source --tar-only --download-only "$package") ||
        cannot_build "the $package source package could not be fetched"
    file_is_good "$dir/$tarball" "$sha256" ||
        cannot_build "$tarball is missing or does not have the expected SHA-256; refusing to build"
    rm -rf "$dir/apt"
}

# Puts nlohmann/ and the JSON library's CMake package into json_prefix, unless
# they are there already from the same package.
fetch_json_library() {
    if [ -f "$json_prefix/include/nlohmann/json.hpp" ] && [ -f "$json_prefix/copyright" ] &&
        [ "$(cat "$json_prefix/stamp" 2>/dev/null)" = "$json_sha256" ]; then
        return 0
    fi
    echo "Fetching nlohmann's JSON for Windows (once; kept in ${json_dir#"$root"/}/)"
    rm -rf "$json_dir"
    mkdir -p "$json_dir"
    use_private_apt "$json_dir" bookworm deb
    (cd "$json_dir" && apt-get "${apt_options[@]}" download "nlohmann-json3-dev=$json_version") ||
        cannot_build "the nlohmann-json3-dev $json_version package could not be fetched"
    file_is_good "$json_dir/$json_deb" "$json_sha256" ||
        cannot_build "$json_deb is missing or does not have the expected SHA-256; refusing to build"
    dpkg-deb -x "$json_dir/$json_deb" "$json_dir/package"
    mkdir -p "$json_prefix/include" "$json_prefix/share"
    cp -r "$json_dir/package/usr/include/nlohmann" "$json_prefix/include/"
    cp -r "$json_dir/package/usr/share/cmake" "$json_prefix/share/"
    cp "$json_dir/package/usr/share/doc/nlohmann-json3-dev/copyright" "$json_prefix/copyright"
    rm -rf "$json_dir/apt" "$json_dir/package"
    echo "$json_sha256" >"$json_prefix/stamp"
}

# build_library NAME DIR SUITE PACKAGE TARBALL SHA256 ARCHIVE OPTION...: builds
# a library with CMake from that source package and installs it into
# DIR/install, unless DIR/install/lib/ARCHIVE is there already, built from the
# same tarball with the same options and toolchain.
build_library() {
    local name=$1 dir=$2 suite=$3 package=$4 tarball=$5 sha256=$6 archive=$7
    shift 7
    local prefix=$dir/install
    # The stamp names what the installed build was made from; it is written
    # last, so a build that was cut short is made again.
    local stamp
    stamp="$sha256 $* $(sha256sum "$toolchain" | cut -d' ' -f1)"
    if [ -f "$prefix/lib/$archive" ] && [ "$(cat "$prefix/stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    mkdir -p "$dir"
    fetch_source "$dir" "$suite" "$package" "$tarball" "$sha256"
    echo "Building $name for Windows (once; kept in ${dir#"$root"/}/)"
    rm -rf "$dir/source" "$dir/build" "$prefix"
    mkdir -p "$dir/source"
    tar -xf "$dir/$tarball" -C "$dir/source" --strip-components=1
    {
        cmake -S "$dir/source" -B "$dir/build" --toolchain "$toolchain" \
            -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
            cmake --build "$dir/build" -j "$(nproc)" &&
            cmake --install "$dir/build"
    } >"$dir/build.log" 2>&1 || {
        tail -n 40 "$dir/build.log" >&2
        echo "build-windows.sh: building $name failed; the whole log is $dir/build.log" >&2
        exit 1
    }
    echo "$stamp" >"$prefix/stamp"
}

install_packages
scripts/fetch_miniaudio.sh || cannot_build "the miniaudio header could not be fetched"
build_library "FLTK 1.3.11" "$fltk_dir" trixie fltk1.3 "$fltk_tarball" "$fltk_sha256" \
    libfltk.a "${fltk_options[@]}"
build_library "SoundTouch 2.3.2" "$soundtouch_dir" bookworm soundtouch "$soundtouch_tarball" \
    "$soundtouch_sha256" libSoundTouch.a "${soundtouch_options[@]}"
scripts/fetch_httplib.sh || cannot_build "the HTTP library's header could not be fetched"
fetch_json_library

# make ends with status 2 on a compile error, which would read as "cannot be
# had on this machine" and skip the Windows checks: any failure here is 1.
cmake -S . -B "$build_dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$fltk_prefix;$soundtouch_prefix;$json_prefix" -DBUILD_TESTING=OFF "$@" >/dev/null || exit 1
cmake --build "$build_dir" -j "$(nproc)" --target lagorin || exit 1
# The licence and the notices of the libraries inside go beside the program.
cp COPYING "$build_dir/COPYING.txt"
scripts/windows_notices.sh "$fltk_dir/$fltk_tarball" "$soundtouch_dir/$soundtouch_tarball" "$json_prefix/copyright" \
    >"$build_dir/THIRD-PARTY-NOTICES.txt" || exit 1
echo "Built $build_dir/lagorin.exe, with COPYING.txt and THIRD-PARTY-NOTICES.txt"
