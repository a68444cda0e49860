#!/usr/bin/env bash
# windows_notices.sh FLTK_TARBALL SOUNDTOUCH_TARBALL JSON_COPYRIGHT: prints the notices of every
# library the Windows program carries, each with its licence's own text as
# its sources ship it, for THIRD-PARTY-NOTICES.txt beside lagorin.exe.
# The Windows program links all of them statically.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: windows_notices.sh FLTK_TARBALL SOUNDTOUCH_TARBALL JSON_COPYRIGHT"
fltk_tarball=${1:?$usage}
soundtouch_tarball=${2:?$usage}
json_copyright=${3:?$usage}
mingw_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright

for file in "$fltk_tarball" "$soundtouch_tarball" "$json_copyright" "$mingw_copyright" "$root/third_party/cpp-httplib/LICENSE" \
    "$root/third_party/miniaudio/miniaudio.h"; do
    [ -r "$file" ] || { echo "windows_notices.sh: $file is missing" >&2; exit 1; }
done

# section TITLE: a heading that a reader finds each library by.
section() {
    printf '\n\n==============================================================================\n'
    printf '%s\n' "$1"
    printf '==============================================================================\n\n'
}

cat <<'TEXT'
Lagorin is free software: you can redistribute it and/or modify it under the
terms of the GNU General Public License as published by the Free Software
Foundation, either version 2 of the License, or (at your option) any later
version (COPYING, beside this file). lagorin.exe carries these libraries,
each under its own licence, given in full below:

- FLTK 1.3.11, the window toolkit: GNU Library General Public License 2 with
  FLTK's exceptions, which allow static linking
- SoundTouch 2.3.2, the time-stretcher: GNU Lesser General Public License
  2.1
- miniaudio 0.11.21, the audio library: public domain (Unlicense) or MIT No
  Attribution, at the user's choice
- cpp-httplib, the HTTP library of the remote control: MIT
- nlohmann/json 3.11.2, the JSON library of the remote control: MIT
- the MinGW-w64 runtime and its POSIX threads library (winpthreads): their
  copyright file, in full; and GCC's runtime libraries (libgcc, libstdc++):
  GNU General Public License 3 with the GCC Runtime Library Exception
TEXT

section "FLTK 1.3.11 (COPYING)"
fltk_copying=$(tar -tzf "$fltk_tarball" | grep -E '^[^/]+/COPYING$' | head -n 1)
[ -n "$fltk_copying" ] || { echo "windows_notices.sh: $fltk_tarball holds no COPYING" >&2; exit 1; }
tar -xOzf "$fltk_tarball" "$fltk_copying"

section "SoundTouch 2.3.2 (COPYING.TXT)"
tar -xOJf "$soundtouch_tarball" soundtouch/COPYING.TXT

section "miniaudio 0.11.21 (its licence, from the end of miniaudio.h)"
awk '/^This software is available as a choice of the following licenses/ { on = 1 } on' \
    "$root/third_party/miniaudio/miniaudio.h" | sed '/^\*\/$/,$d'

section "cpp-httplib (LICENSE)"
cat "$root/third_party/cpp-httplib/LICENSE"

section "nlohmann/json 3.11.2 (Debian's copyright file)"
cat "$json_copyright"

section "MinGW-w64 runtime and winpthreads (Debian's copyright file)"
cat "$mingw_copyright"
