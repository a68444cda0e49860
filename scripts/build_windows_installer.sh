#!/usr/bin/env bash
# build_windows_installer.sh DIST_DIR: writes the Windows installer,
# DIST_DIR/lagorin-VERSION-setup.exe, and the same files as a zip,
# DIST_DIR/lagorin-VERSION-windows.zip, in a folder lagorin-VERSION/. The
# Windows program is built (or brought up to date) by ./build-windows.sh; the
# installer is made by Debian's NSIS from packaging/windows/lagorin.nsi.
#
# Exits with status 2, saying it cannot build for Windows, when the Windows
# program or the packaging tools cannot be had on this machine, so a caller
# can skip the Windows packages; any other failure is 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: build_windows_installer.sh DIST_DIR"
[ $# -eq 1 ] || { echo "$usage" >&2; exit 1; }
mkdir -p "$1"
dist=$(cd "$1" && pwd)
cd "$root"

build_dir=$root/build-windows
version=$(scripts/version.sh)
[ -n "$version" ] || { echo "build_windows_installer.sh: no version in CMakeLists.txt" >&2; exit 1; }
name=lagorin-$version
installer=$dist/$name-setup.exe
zip_file=$dist/$name-windows.zip

cannot_build() {
    echo "build_windows_installer.sh: cannot build for Windows on this machine: $*" >&2
    exit 2
}

scripts/install_packages.sh nsis zip || cannot_build "the packages nsis and zip could not be installed"

status=0
./build-windows.sh || status=$?
case $status in
0) ;;
2) cannot_build "the Windows program cannot be built (see above)" ;;
*) echo "build_windows_installer.sh: the Windows build failed" >&2; exit 1 ;;
esac

# The files to install, laid out as the zip holds them. The README goes as
# a text file, which any Windows machine opens.
stage=$(mktemp -d "$build_dir/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build_dir/lagorin.exe" "$build_dir/COPYING.txt" "$build_dir/THIRD-PARTY-NOTICES.txt" "$stage/$name/"
cp README.md "$stage/$name/README.txt"

# 1.0 and 1.0.0 alike are 1.0.0.0 to Windows.
file_version=$(awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }' <<<"$version")
# Each is written beside its place and moved there once whole, so a failed
# run leaves no half-written package behind.
makensis -V2 -DVERSION="$version" -DFILE_VERSION="$file_version" -DFILES="$stage/$name" \
    -DICON="$build_dir/generated/lagorin.ico" -DOUTFILE="$stage/$name-setup.exe" packaging/windows/lagorin.nsi
(cd "$stage" && zip -q -r -X package.zip "$name")
mv "$stage/$name-setup.exe" "$installer"
mv "$stage/package.zip" "$zip_file"
echo "Built ${installer#"$root"/} and ${zip_file#"$root"/}"
