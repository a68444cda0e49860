#!/usr/bin/env bash
# The packages as users get them (./test.sh --packages): builds them with
# scripts/build_packages.sh, then
#   (a) in a fresh Debian 12 root made by debootstrap, with apt of its own
#       from the mirror that this machine's apt sources use and nothing of
#       this machine's: the package builds with only its Build-Depends
#       installed; and in another, `apt-get install ./lagorin_VERSION_amd64.deb`
#       succeeds, and in_root.sh checks --version, `man lagorin`, the desktop
#       entry and a headless run, whose tone must come out of the output
#       about the delay set after it went in;
#   (b) tests/packages/windows_installer.sh dist, when there is one.
# The root as debootstrap makes it, and the packages apt fetches into it, are
# kept in build-debian-root/ for the next run on this machine; each run
# installs into a fresh copy.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
# shellcheck source=../../scripts/debian_packages.sh
source scripts/debian_packages.sh

# Roughly the delay: a null sink's monitor hands over what the sink renders
# before the sink's own latency, which lagorin counts into the delay it
# plays (it aims at what leaves the card), and the combined sink's two
# halves buffer on their own; runs here heard 1.75 s of a 2 s delay.
# The exact delay is measured on the test cards by the suite's heard_delay
# tests.
delay=2
earliest=1.5
latest=2.25

cannot_fetch() {
    echo "FAIL: $*" >&2
    exit 1
}
fail() { cannot_fetch "$@"; }

scripts/install_packages.sh debootstrap debian-archive-keyring python3
scripts/build_packages.sh
version=$(scripts/version.sh)
architecture=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=dist/lagorin_${version}_${architecture}.deb
[ -f "$deb" ] || fail "scripts/build_packages.sh made no $deb"

cache=$root/build-debian-root
pristine=$cache/bookworm.tar
archives=$cache/archives
target=$cache/root
mkdir -p "$archives/partial"

mounted=()
unmount_all() {
    local point
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        point=${mounted[i]}
        umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
    done
    mounted=()
}
trap unmount_all EXIT
# mount_in_root PATH MOUNT-ARGUMENTS...: mounts at PATH in the root.
mount_in_root() {
    local point=$target$1
    mkdir -p "$point"
    shift
    mount "$@" "$point" || fail "could not mount $point"
    mounted+=("$point")
}
# The old root goes only once nothing is mounted in it.
remove_root() {
    if [ -d "$target" ]; then
        if findmnt -rn -o TARGET | grep -q "^$target"; then
            fail "something is still mounted in $target; not removing it"
        fi
        rm -rf "$target"
    fi
}

mirror=$(debian_mirror)
[ -n "$mirror" ] || fail "no Debian mirror found in this machine's apt sources"
if [ ! -f "$pristine" ]; then
    echo "Making a Debian 12 root from $mirror (kept in $pristine)"
    remove_root
    debootstrap --variant=minbase bookworm "$target" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        fail "debootstrap failed: $(tail -n 20 "$cache/debootstrap.log")"
    tar -C "$target" -cf "$pristine.part" . && mv "$pristine.part" "$pristine"
fi
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
apt_in_root() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }

# A fresh copy of the root with apt of its own, the mirror's bookworm and its
# updates, and its indexes fetched. Daemons that packages would start are not
# started in a root that is only being checked.
fresh_root() {
    remove_root
    mkdir -p "$target"
    tar -C "$target" -xf "$pristine"
    echo "deb $mirror bookworm main
deb $mirror bookworm-updates main" >"$target/etc/apt/sources.list"
    cp /etc/resolv.conf "$target/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
    chmod +x "$target/usr/sbin/policy-rc.d"
    mount_in_root /proc -t proc proc
    mount_in_root /dev --bind /dev
    mount_in_root /var/cache/apt/archives --bind "$archives"
    apt_in_root update >"$cache/apt.log" 2>&1 || fail "apt-get update in the root failed: $(tail "$cache/apt.log")"
}
leave_root() {
    unmount_all
    remove_root
}

# debian/control's Build-Depends are all the build needs: in a root that has
# only those and build-essential, the package builds.
fresh_root
mkdir -p "$target/src/lagorin-$version"
tar -C "$target/src/lagorin-$version" -xf build-packages/source.tar
{
    apt_in_root install --no-install-recommends build-essential dpkg-dev &&
        in_root sh -c "cd /src/lagorin-$version && DEBIAN_FRONTEND=noninteractive \
            apt-get -y -q -o Dpkg::Use-Pty=0 build-dep --no-install-recommends ./ && dpkg-buildpackage -us -uc -b"
} >"$cache/build.log" 2>&1 || fail "with only its Build-Depends, the package did not build: $(tail -n 30 "$cache/build.log")"
echo "(a) dpkg-buildpackage in a fresh Debian 12 root with only the Build-Depends: done"
leave_root

fresh_root
cp "$deb" "$target/tmp/"
apt_in_root install "./tmp/$(basename "$deb")" >>"$cache/apt.log" 2>&1 ||
    fail "apt-get install of the package failed: $(tail -n 20 "$cache/apt.log")"
echo "(a) apt-get install ./$(basename "$deb") in a fresh Debian 12 root: done"
# What the checks use, installed only after the package found its own.
apt_in_root install --no-install-recommends pulseaudio pulseaudio-utils man-db desktop-file-utils \
    >>"$cache/apt.log" 2>&1 || fail "the checks' tools could not be installed: $(tail "$cache/apt.log")"

# Half a second of 1 kHz, then silence, as 48 kHz 16-bit mono.
python3 - "$target/tmp/tone.raw" <<'PYTHON'
import math, struct, sys
rate = 48000
samples = [int(16000 * math.sin(2 * math.pi * 1000 * n / rate)) for n in range(rate // 2)]
open(sys.argv[1], "wb").write(struct.pack("<%dh" % len(samples), *samples))
PYTHON
cp tests/packages/in_root.sh "$target/tmp/"
# The root shares this machine's network: the remote control takes a port
# that nothing here listens on.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
in_root bash /tmp/in_root.sh "$version" "$delay" "$port" || {
    echo "lagorin wrote:" >&2
    cat "$target/tmp/lagorin.log" >&2 || true
    fail "the checks in the root failed"
}

# The delay heard: from the tone's first onset in the recording, where it
# went straight to the output, to its next, where it came out of lagorin.
heard=$(python3 - "$target/tmp/heard/output.raw" <<'PYTHON'
import struct, sys
rate = 48000
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
window = rate // 100
loud = [(sum(s * s for s in samples[i : i + window]) / window) ** 0.5 > 2000
        for i in range(0, len(samples) - window, window)]
onsets = [i for i, is_loud in enumerate(loud) if is_loud and not any(loud[max(0, i - 20) : i])]
print("%.3f" % ((onsets[1] - onsets[0]) * window / rate) if len(onsets) >= 2 else "never")
PYTHON
)
[ "$heard" != never ] || fail "the tone did not come out of the installed lagorin -headless after it went in"
awk -v h="$heard" -v e="$earliest" -v l="$latest" 'BEGIN { exit !(h >= e && h <= l) }' ||
    fail "the tone came out $heard s after it went in, not about $delay s ($earliest to $latest s)"
echo "(a) installed: --version, man lagorin and the desktop entry pass; headless, a ${delay} s delay is heard at $heard s"

leave_root

if [ -f tests/packages/windows_installer.sh ]; then
    bash tests/packages/windows_installer.sh dist
else
    echo "(b) no tests/packages/windows_installer.sh: the Windows installer is not checked"
fi
