#!/usr/bin/env bash
# in_root.sh VERSION DELAY PORT: run inside the fresh Debian root by run.sh, once
# the package is installed there. Checks what a user of the package meets:
# --version, the manual page, the desktop entry; then runs lagorin -headless
# between two null sinks of a PulseAudio server of its own, records the
# output's monitor while a tone goes into the input and the output at once,
# and leaves the recording in /tmp/heard/ for run.sh to measure. Any fault ends it with "FAIL: ..." and status 1.
set -euo pipefail
version=$1
delay=$2
port=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

said=$(lagorin --version) || fail "lagorin --version failed"
[ "$said" = "lagorin $version" ] || fail "lagorin --version printed '$said', not 'lagorin $version'"

warnings=$(MANWIDTH=80 man --warnings lagorin 2>&1 >/tmp/manual.txt) || fail "man lagorin failed: $warnings"
[ -z "$warnings" ] || fail "man lagorin renders with warnings: $warnings"
grep -q "delay live audio" /tmp/manual.txt || fail "man lagorin does not show lagorin's page"

said=$(desktop-file-validate /usr/share/applications/lagorin.desktop 2>&1) ||
    fail "desktop-file-validate refused the installed entry: $said"
[ -z "$said" ] || fail "desktop-file-validate found fault with the installed entry: $said"

# The sound server, the program and the recorder are ended however this ends.
pids=()
end_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap end_all EXIT

export HOME=/root PULSE_RUNTIME_PATH=/tmp/pulse PULSE_SERVER=unix:/tmp/pulse/native
mkdir -p "$PULSE_RUNTIME_PATH"
format="rate=48000 format=s16le channels=2"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=/tmp/pulse/native" \
    -L "module-null-sink sink_name=lagorin_in $format sink_properties=device.description=Lagorin_Input" \
    -L "module-null-sink sink_name=lagorin_out $format sink_properties=device.description=Lagorin_Output" \
    -L "module-combine-sink sink_name=both slaves=lagorin_in,lagorin_out $format" \
    2>/tmp/pulseaudio.log &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the sound server did not start: $(cat /tmp/pulseaudio.log)"

lagorin -headless -in "Monitor of Lagorin_Input" -out Lagorin_Output -delay "$delay" -play -remote "$port" \
    2>/tmp/lagorin.log &
pids+=($!)
status() {
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf 'GET /api/status HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
    cat <&3
    exec 3<&-
}
# The output starts once the delay is filled; the tone goes in after that, so
# that it comes out of a running stream.
output_plays() { status 2>/dev/null | grep -q '"output_started": *true'; }
for _ in $(seq 200); do output_plays && break; sleep 0.1; done
output_plays || fail "lagorin -headless does not say its output plays: $(cat /tmp/lagorin.log)"

# The tone goes into the input and straight into the output at once, so the
# recording holds it twice, the delay apart, whenever the recorder started.
mkdir -p /tmp/heard
parec -d lagorin_out.monitor --raw --format=s16le --rate=48000 --channels=1 >/tmp/heard/output.raw &
pids+=($!)
sleep 1
pacat -d both --raw --format=s16le --rate=48000 --channels=1 </tmp/tone.raw || fail "the tone could not be played"
# The tone comes out a delay after it went in; the recording runs on past that.
sleep "$(awk -v d="$delay" 'BEGIN { print d + 1.5 }')"
status | grep -q '"playing": *true' || fail "lagorin stopped playing: $(cat /tmp/lagorin.log)"
