#!/usr/bin/env bash
# Builds Lagorin as set-up does and installs it under PREFIX (default
# /usr/local): the program in bin/, its manual page in share/man/man1/, its
# desktop entry in share/applications/ with its icons in share/icons/hicolor/,
# the systemd user unit of its headless mode in lib/systemd/user/, the README,
# the licence and an example of the unit's options (lagorin.env) in
# share/doc/lagorin/. The Debian package installs the same files, by the same
# CMake install rules.
#
#   scripts/install.sh [PREFIX]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
prefix=${1:-/usr/local}
scripts/setup.sh -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --install "${LAGORIN_BUILD_DIR:-build}" --prefix "$prefix"
echo "Installed under $prefix. For the service: copy $prefix/share/doc/lagorin/lagorin.env to"
echo "~/.config/lagorin/, edit it, then: systemctl --user enable --now lagorin"
