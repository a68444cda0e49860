#!/usr/bin/env bash
# Builds the 64-bit Windows program, build-windows/lagorin.exe, on a Debian 12
# machine: installs the MinGW-w64 cross compilers, fetches the pinned
# miniaudio header, builds FLTK 1.3.11 for Windows from Debian's source
# package (once: it is kept in build-windows/fltk/), takes the remote
# control's HTTP and JSON headers from Debian's packages (once: they are kept
# in build-windows/remote-libraries/) and cross-compiles the program.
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

# The remote control's HTTP server and JSON, from Debian 12, both header-only
# here. Debian's cpp-httplib binary package splits the library into a header
# and a shared library, so the single header comes from its source package,
# with Debian's patches applied (a security fix); the JSON library's binary
# package holds its headers and its CMake package as they are.
remote_dir=$root/$build_dir/remote-libraries
remote_prefix=$remote_dir/install
httplib_version=0.11.4+ds-1+deb12u1
httplib_dsc=cpp-httplib_0.11.4+ds-1+deb12u1.dsc
# FILE SHA256, as the bookworm index lists them.
httplib_files=("$httplib_dsc a4dde747bbde7cc9fa62cdf50d61140a0eaefb7f1383497ef2d48daf3bf5f9ec"
               "cpp-httplib_0.11.4+ds.orig.tar.xz 8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb"
               "cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484")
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

# use_private_apt DIR SUITE TYPE...: sets apt_options to a configuration of
# apt's own in DIR/apt that lists only Debian's SUITE, with a line of each TYPE
# (deb-src, or deb for architecture-independent binary packages), and fetches
# those indexes. The machine's apt sources and state are left as they are.
apt_options=()
use_private_apt() {
    local dir=$1 suite=$2
    shift 2
    local mirror type
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || cannot_build "no Debian mirror found in the apt sources"
    local apt_dir=$dir/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    for type in "$@"; do
        # Binary packages are taken for their headers only, which are the same
        # on every architecture; the smaller index of those is enough.
        local options=signed-by=/usr/share/keyrings/debian-archive-keyring.gpg
        [ "$type" = deb ] && options="arch=all $options"
        echo "$type [$options] $mirror $suite main"
    done >"$apt_dir/sources.list"
    apt_options=(-qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
                 -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
                 -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update ||
        cannot_build "the Debian $suite package indexes could not be fetched"
}

# fetch_source DIR SUITE PACKAGE TARBALL SHA256: puts the upstream tarball of
# the source package PACKAGE of Debian's SUITE into DIR, unless a good one is
# there already, and refuses any other.
fetch_source() {
    local dir=$1 suite=$2 package=$3 tarball=$4 sha256=$5
    tarball_is_good "$dir/$tarball" "$sha256" && return 0

    use_private_apt "$dir" "$suite" deb-src
    rm -f "$dir/$tarball"
    (cd "$dir" && apt-get "${apt_options[@]}" source --tar-only --download-only "$package") ||
        cannot_build "the $package source package could not be fetched"
    tarball_is_good "$dir/$tarball" "$sha256" ||
        cannot_build "$tarball is missing or does not have the expected SHA-256; refusing to build"
    rm -rf "$dir/apt"
}

# The files of the remote control's libraries, FILE SHA256 a line.
remote_files() {
    printf '%s\n' "${httplib_files[@]}" "$json_deb $json_sha256"
}

remote_downloads_are_good() {
    local file sha256
    while read -r file sha256; do
        tarball_is_good "$remote_dir/downloads/$file" "$sha256" || return 1
    done < <(remote_files)
}

# Puts httplib.h, nlohmann/ and the JSON library's CMake package into
# remote_prefix, unless they are there already from the same files.
fetch_remote_libraries() {
    local stamp
    stamp=$(remote_files)
    if [ -f "$remote_prefix/include/httplib.h" ] && [ "$(cat "$remote_prefix/stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    echo "Fetching cpp-httplib and nlohmann's JSON for Windows (once; kept in ${remote_dir#"$root"/}/)"
    local downloads=$remote_dir/downloads
    if ! remote_downloads_are_good; then
        rm -rf "$downloads"
        mkdir -p "$downloads"
        use_private_apt "$remote_dir" bookworm deb-src deb
        (cd "$downloads" && apt-get "${apt_options[@]}" source --download-only "cpp-httplib=$httplib_version") ||
            cannot_build "the cpp-httplib $httplib_version source package could not be fetched"
        (cd "$downloads" && apt-get "${apt_options[@]}" download "nlohmann-json3-dev=$json_version") ||
            cannot_build "the nlohmann-json3-dev $json_version package could not be fetched"
        local file sha256
        while read -r file sha256; do
            tarball_is_good "$downloads/$file" "$sha256" ||
                cannot_build "$file is missing or does not have the expected SHA-256; refusing to build"
        done < <(remote_files)
        rm -rf "$remote_dir/apt"
    fi

    # Every file is checked above, so the .dsc's signature, which needs a
    # keyring of Debian's developers, adds nothing; dpkg-source still checks
    # the files against the .dsc and applies the patches.
    local source=$remote_dir/cpp-httplib json=$remote_dir/nlohmann-json
    rm -rf "$source" "$json" "$remote_prefix"
    dpkg-source --no-copy -x "$downloads/$httplib_dsc" "$source" >"$remote_dir/unpack.log" 2>&1 || {
        cat "$remote_dir/unpack.log" >&2
        echo "build-windows.sh: unpacking the cpp-httplib source package failed" >&2
        exit 1
    }
    # The security fix is one of Debian's patches: a header without all of
    # them applied is not used.
    diff -q <(grep -Ev '^(#|[[:space:]]*$)' "$source/debian/patches/series") "$source/.pc/applied-patches" >/dev/null || {
        echo "build-windows.sh: Debian's patches were not all applied to cpp-httplib" >&2
        exit 1
    }
    dpkg-deb -x "$downloads/$json_deb" "$json"
    mkdir -p "$remote_prefix/include" "$remote_prefix/share"
    cp "$source/httplib.h" "$remote_prefix/include/"
    cp -r "$json/usr/include/nlohmann" "$remote_prefix/include/"
    cp -r "$json/usr/share/cmake" "$remote_prefix/share/"
    rm -rf "$source" "$json"
    echo "$stamp" >"$remote_prefix/stamp"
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
fetch_remote_libraries

cmake -S . -B "$build_dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$fltk_prefix;$remote_prefix" -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target lagorin
echo "Built $build_dir/lagorin.exe"
