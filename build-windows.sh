#!/usr/bin/env bash
# Builds the 64-bit Windows program, build-windows/lagorin.exe, on a Debian 12
# machine: installs the MinGW-w64 cross compilers, fetches the pinned
# miniaudio header, builds FLTK 1.3.11 for Windows from Debian's source
# package (once: it is kept in build-windows/fltk/) and cross-compiles the
# program.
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

# tarball_is_good FILE SHA256
tarball_is_good() {
    [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]
}

# The Debian mirror that this machine's own apt sources use.
debian_mirror() {
    {
        grep -hsE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
            awk '{ for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; break } }'
        grep -hsE '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources |
            awk '{ for (i = 2; i <= NF; i++) print $i }'
    } | grep -E '/debian/?$' | head -n 1
}

# fetch_source DIR SUITE PACKAGE TARBALL SHA256: puts the upstream tarball of
# the source package PACKAGE of Debian's SUITE into DIR, unless a good one is
# there already, and refuses any other. apt fetches it through a configuration
# of its own that lists only that source; the machine's apt sources and state
# are left as they are.
fetch_source() {
    local dir=$1 suite=$2 package=$3 tarball=$4 sha256=$5
    tarball_is_good "$dir/$tarball" "$sha256" && return 0

    local mirror
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || cannot_build "no Debian mirror found in the apt sources"
    local apt_dir=$dir/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
        >"$apt_dir/sources.list"
    local apt_options=(-qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
                       -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
                       -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update ||
        cannot_build "the Debian $suite source index could not be fetched"
    rm -f "$dir/$tarball"
    (cd "$dir" && apt-get "${apt_options[@]}" source --tar-only --download-only "$package") ||
        cannot_build "the $package source package could not be fetched"
    tarball_is_good "$dir/$tarball" "$sha256" ||
        cannot_build "$tarball is missing or does not have the expected SHA-256; refusing to build"
    rm -rf "$apt_dir"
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

cmake -S . -B "$build_dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$fltk_prefix" -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target lagorin
echo "Built $build_dir/lagorin.exe"
