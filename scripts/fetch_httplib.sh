#!/usr/bin/env bash
# Fetches cpp-httplib's single header into third_party/cpp-httplib/ (ignored
# by git), for the Linux and the Windows build alike: from Debian 13's source
# package 0.18.7-1+deb13u1, each file checked against its SHA-256, with
# Debian's patches applied. Those fix denials of service by unbounded
# requests, header counts and allocations, which Debian 12's 0.11.4 still
# has; its binary package also splits the library into a header and a
# shared library, where the Windows build wants the one header.
# Needs dpkg-source (dpkg-dev, which build-essential brings).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=debian_packages.sh
source "$root/scripts/debian_packages.sh"

dest=$root/third_party/cpp-httplib
version=0.18.7-1+deb13u1
dsc=cpp-httplib_0.18.7-1+deb13u1.dsc
# FILE SHA256, as the trixie index lists them.
files=("$dsc 2bd292aea7bf4326ff43f4d9263291c444e4cb18aca4d9acf686598cd7c14711"
       "cpp-httplib_0.18.7.orig.tar.xz c88f6495da71e778c82c22995b547a92ceb41cc4016f9028df67106a24b9210d"
       "cpp-httplib_0.18.7-1+deb13u1.debian.tar.xz 00ea33189a7421a434b6d9ccb431ef4debce086534d249e8efa89050e7593198")

cannot_fetch() {
    echo "fetch_httplib.sh: $*" >&2
    exit 1
}

# The stamp names the files the header was made from; it is written last.
stamp=$(printf '%s\n' "${files[@]}")
if [ -f "$dest/httplib.h" ] && [ "$(cat "$dest/stamp" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
use_private_apt "$work" trixie deb-src
(cd "$work" && apt-get "${apt_options[@]}" source --download-only "cpp-httplib=$version") ||
    cannot_fetch "the cpp-httplib $version source package could not be fetched"
while read -r file sha256; do
    file_is_good "$work/$file" "$sha256" ||
        cannot_fetch "$file is missing or does not have the expected SHA-256; refusing to build"
done < <(printf '%s\n' "${files[@]}")

# Every file is checked above, so the .dsc's signature, which needs a keyring
# of Debian's developers, adds nothing; dpkg-source still checks the files
# against the .dsc and applies the patches.
source_dir=$work/cpp-httplib
dpkg-source --no-copy -x "$work/$dsc" "$source_dir" >"$work/unpack.log" 2>&1 || {
    cat "$work/unpack.log" >&2
    cannot_fetch "unpacking the cpp-httplib source package failed"
}
# The security fixes are Debian's patches: a header without all of them
# applied is not used.
diff -q <(grep -Ev '^(#|[[:space:]]*$)' "$source_dir/debian/patches/series") \
    "$source_dir/.pc/applied-patches" >/dev/null ||
    cannot_fetch "Debian's patches were not all applied to cpp-httplib"

mkdir -p "$dest"
cp "$source_dir/httplib.h" "$source_dir/LICENSE" "$dest/"
echo "$stamp" >"$dest/stamp"
echo "cpp-httplib $version fetched and verified."
