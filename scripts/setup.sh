#!/usr/bin/env bash
# Prepares a Debian 12 machine to build Lagorin and builds it into build/.
# Installs what is missing, fetches the pinned miniaudio header, configures and builds.
# Extra arguments are passed to the CMake configure step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# nlohmann's JSON and cpp-httplib (scripts/fetch_httplib.sh, which needs
# dpkg-dev) serve the remote panel and API; the tests ask it with curl and
# Python, find its socket with ss (iproute2) and load its panel in Chromium;
# systemd-analyze checks the service unit, desktop-file-validate the desktop
# entry and man the manual page. pavucontrol is the volume mixer
# that the Mixer button starts; xdg-utils lets the About dialog's links reach
# a browser or mail program. PipeWire and its
# PulseAudio server, with WirePlumber and a session bus, are the tests' second
# sound server (scripts/test_env.sh).
packages=(build-essential dpkg-dev cmake pkg-config libfltk1.3-dev libsoundtouch-dev nlohmann-json3-dev libgtest-dev
          libbenchmark-dev xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils sox
          pavucontrol xdg-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus
          curl python3 iproute2 chromium systemd desktop-file-utils man-db)

# npm fetches the audio library; a machine may have its own Node.js already.
command -v npm >/dev/null || packages+=(npm)
scripts/install_packages.sh "${packages[@]}"
scripts/fetch_miniaudio.sh
scripts/fetch_httplib.sh

build_dir=${LAGORIN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${LAGORIN_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
