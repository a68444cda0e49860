#!/usr/bin/env bash
# Builds the packages users install into dist/ (ignored by git):
#   dist/lagorin_VERSION_amd64.deb        the Debian package, from debian/
#   dist/lagorin-VERSION-setup.exe and    the Windows installer and zip,
#   dist/lagorin-VERSION-windows.zip      by scripts/build_windows_installer.sh
# The Debian package is built with dpkg-buildpackage from a copy of the
# working tree in build-packages/, with the libraries that set-up fetches
# already in it, and checked with lintian, which must find no error.
#
#   scripts/build_packages.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

version=$(scripts/version.sh)
dist=$root/dist
work=$root/build-packages

# What the build needs (debian/control's Build-Depends) and what checks it.
scripts/install_packages.sh build-essential dpkg-dev debhelper lintian cmake \
    libfltk1.3-dev libsoundtouch-dev libx11-dev nlohmann-json3-dev desktop-file-utils man-db
scripts/fetch_miniaudio.sh
scripts/fetch_httplib.sh

# The changelog names the package's version; its upstream part must be the
# program's own.
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "${package_version%-*}" != "$version" ]; then
    echo "build_packages.sh: debian/changelog is at $package_version, CMakeLists.txt at $version" >&2
    exit 1
fi

# The working tree as git sees it (committed or not, ignored files left out),
# and the fetched libraries: kept as a tar for tests/packages/run.sh, and
# unpacked into a folder named as dpkg-source expects.
source_dir=$work/lagorin-$version
rm -rf "$work"
mkdir -p "$source_dir"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar -c --null -T - third_party >"$work/source.tar"
tar -x -C "$source_dir" -f "$work/source.tar"

(cd "$source_dir" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "build_packages.sh: dpkg-buildpackage failed; its whole output is in $work/build.log" >&2
    exit 1
}
architecture=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$work/lagorin_${package_version}_${architecture}.deb
changes=$work/lagorin_${package_version}_${architecture}.changes

# Errors fail the build; what lintian still warns of is shown, and each
# warning left is explained in debian/lagorin.lintian-overrides. Lintian
# would rather not run as root, and needs no more than to read the files.
as_reader=()
[ "$(id -u)" -eq 0 ] && as_reader=(runuser -u nobody -- env HOME=/tmp)
"${as_reader[@]}" lintian --fail-on error --display-info "$changes" "$deb" | tee "$work/lintian.log"

mkdir -p "$dist"
cp "$deb" "$dist/lagorin_${version}_${architecture}.deb"
echo "Built $dist/lagorin_${version}_${architecture}.deb"

if [ -f scripts/build_windows_installer.sh ]; then
    bash scripts/build_windows_installer.sh "$dist"
else
    echo "No scripts/build_windows_installer.sh: no Windows installer built."
fi
