#!/usr/bin/env bash
# Prepares a Debian 12 machine to build Lagorin and builds it into build/.
# Installs what is missing, fetches the pinned miniaudio header, configures and builds.
# Extra arguments are passed to the CMake configure step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

packages=(build-essential cmake pkg-config libfltk1.3-dev libgtest-dev libbenchmark-dev
          xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox)

missing_packages() {
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
    # npm fetches the audio library; a machine may have its own Node.js already.
    command -v npm >/dev/null || echo npm
}

install_packages() {
    local missing
    missing=$(missing_packages)
    [ -z "$missing" ] && return 0
    echo "Installing: $missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

install_packages
scripts/fetch_miniaudio.sh

build_dir=${LAGORIN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${LAGORIN_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
