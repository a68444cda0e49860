#!/usr/bin/env bash
# installed_files.sh BUILD_DIR: what `cmake --install` puts where, as
# scripts/install.sh and the Debian package install it, into a folder of its
# own. The program answers --version with the project's version; the desktop
# entry passes desktop-file-validate and names that program and the theme's
# icon; each icon is a PNG of its folder's size, clear at the corners and
# opaque in the middle; the manual page renders without a warning and names
# every option that the usage text lists; the service unit starts the
# installed program.
set -euo pipefail
# shellcheck source=../common.sh
source "$(dirname "$0")/../common.sh"

build_dir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work_dir=$(mktemp -d /tmp/lagorin-installed.XXXXXX)
trap 'rm -rf "$work_dir"' EXIT

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
destination=$work_dir/root
DESTDIR=$destination cmake --install "$build_dir" >"$work_dir/install.log" ||
    fail "cmake --install failed: $(cat "$work_dir/install.log")"
installed=$destination$prefix

icon_sizes=(16 32 48 64 128 256)
expected=(bin/lagorin share/man/man1/lagorin.1 share/applications/lagorin.desktop
          lib/systemd/user/lagorin.service share/doc/lagorin/README.md share/doc/lagorin/COPYING
          share/doc/lagorin/lagorin.env)
for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/lagorin.png")
done
for file in "${expected[@]}"; do
    [ -f "$installed/$file" ] || fail "the install has no $prefix/$file"
done

# The program, with no display to reach.
version=$(env -u DISPLAY "$installed/bin/lagorin" --version) || fail "lagorin --version failed"
[ "$version" = "lagorin $("$root/scripts/version.sh")" ] ||
    fail "lagorin --version printed '$version', not 'lagorin $("$root/scripts/version.sh")'"

entry=$installed/share/applications/lagorin.desktop
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refused the entry: $said"
[ -z "$said" ] || fail "desktop-file-validate found fault with the entry: $said"
entry_value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(entry_value Exec | cut -d' ' -f1)" = lagorin ] || fail "the entry starts '$(entry_value Exec)', not lagorin"
[ "$(entry_value Icon)" = lagorin ] || fail "the entry's icon is '$(entry_value Icon)', not the theme's lagorin"
[ "$(entry_value Categories)" = "AudioVideo;Audio;" ] ||
    fail "the entry's categories are '$(entry_value Categories)'"

for size in "${icon_sizes[@]}"; do
    icon=$installed/share/icons/hicolor/${size}x${size}/apps/lagorin.png
    # ImageMagick refuses a PNG whose checksums or compressed data are wrong.
    shape=$(identify -regard-warnings -format '%m %w %h %A' "$icon" 2>&1) || fail "$icon does not read: $shape"
    [ "$shape" = "PNG $size $size Blend" ] || [ "$shape" = "PNG $size $size True" ] ||
        fail "the ${size}x${size} icon is '$shape', not a $size x $size PNG with alpha"
    alphas=$(convert "$icon" -format '%[fx:p{0,0}.a] %[fx:p{w-1,h-1}.a] %[fx:p{w/2,h/2}.a]' info:)
    [ "$alphas" = "0 0 1" ] || fail "the ${size}x${size} icon's alpha at corner, corner, middle is $alphas"
done

manual=$installed/share/man/man1/lagorin.1
warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >"$work_dir/manual.txt") ||
    fail "man could not render the manual page: $warnings"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
grep -q "Lagorin $("$root/scripts/version.sh")" "$work_dir/manual.txt" || fail "the manual page names no version"
# Every option of the usage text, as the program prints it.
usage=$(env -u DISPLAY "$installed/bin/lagorin" -not-an-option 2>&1 || true)
mapfile -t options < <(grep -oE '^ -[-a-z]+' <<<"$usage" | tr -d ' ' | grep -v '^-h$')
[ "${#options[@]}" -ge 8 ] || fail "the usage text lists too few options to compare: $usage"
# Rendered, a hyphen may come out as a Unicode one: the text is read in ASCII.
manual_text=$(MANWIDTH=80 LC_ALL=C man -l "$manual" 2>/dev/null)
for option in "${options[@]}"; do
    grep -qF -- "$option" <<<"$manual_text" || fail "the manual page does not describe $option"
done

unit=$installed/lib/systemd/user/lagorin.service
grep -q "^ExecStart=$prefix/bin/lagorin -headless " "$unit" ||
    fail "the unit does not start $prefix/bin/lagorin: $(grep ExecStart "$unit")"
echo "installed under $prefix: ${#expected[@]} files as expected"
