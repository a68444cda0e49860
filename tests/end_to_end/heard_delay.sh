#!/usr/bin/env bash
# heard_delay.sh DELAY: the delay a listener hears is the one set.
#
# lagorin captures the monitor of lagorin_in and plays to lagorin_out. A short
# tone burst played into the sink "both" reaches lagorin_in and lagorin_out at
# once, so the recording of lagorin_out's monitor holds the burst itself and,
# one delay later, lagorin's copy of it. The gap between their onsets must be
# the delay, give or take the devices' latency.
#
# A busy machine can starve the sound server's streams for a moment, which
# shifts the delay of that one run; a measurement out of bounds is therefore
# taken once more with lagorin started afresh, and the test fails when both
# are out of bounds.
source "$(dirname "$0")/common.sh"

delay=$1
tolerance_ms=30
attempts=2

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
# Silence before the burst: a stream's first moments can be lost to a monitor
# that has already read ahead, so the burst must not open the stream.
make_sound "$work_dir/burst.wav" 48000 2 synth 0.02 sine 1000 vol 0.5 pad 0.3 0.1
seconds_to_wait=$((5 + ${delay%.*} * 2))

# Sets error_ms to the heard delay's error in milliseconds. Runs in this
# shell, not a subshell, so that the cleanup knows every process it starts.
measure_error() {
    start_lagorin -in "$in" -out "$out" -delay "$delay" -play
    wait_until "$seconds_to_wait" lagorin_plays_to lagorin_out || fail "the delayed output did not start"

    start_recording lagorin_out.monitor "$work_dir/out.raw"
    start_playing_file both "$work_dir/burst.wav"
    wait "$play_pid"
    # The copy comes one delay after the burst; wait for it, bounded.
    copy_heard() { [ "$("$SIGNAL_PROBE" bursts "$work_dir/out.raw" | wc -l)" -ge 2 ]; }
    wait_until "$seconds_to_wait" copy_heard || true
    sleep 0.2
    stop_recording
    kill "$lagorin_pid"
    wait "$lagorin_pid" 2>/dev/null || true

    local bursts
    bursts=$("$SIGNAL_PROBE" bursts "$work_dir/out.raw")
    echo "$bursts"
    [ "$(echo "$bursts" | grep -c '^burst')" -eq 2 ] ||
        fail "expected the burst and one delayed copy on the output, found: ${bursts:-nothing}"
    error_ms=$(echo "$bursts" | awk -F'\t' -v d="$delay" '
        NR == 1 { first = $2 } NR == 2 { second = $2 }
        END { printf "%.1f\n", (second - first - d) * 1000 }')
}

for attempt in $(seq "$attempts"); do
    measure_error
    echo "delay set $delay s, heard with an error of $error_ms ms (attempt $attempt)"
    awk -v e="$error_ms" -v t="$tolerance_ms" 'BEGIN { exit !(e >= -t && e <= t) }' && exit 0
done
fail "the heard delay is more than $tolerance_ms ms away from $delay s"
