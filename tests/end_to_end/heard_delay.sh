#!/usr/bin/env bash
# heard_delay.sh DELAY: the delay a listener hears is the one set.
#
# lagorin captures the monitor of lagorin_in and plays to lagorin_out. A short
# tone burst played into the sink "both" reaches lagorin_in and lagorin_out at
# once, so the recording of lagorin_out's monitor holds the burst itself and,
# one delay later, lagorin's copy of it. The gap between their onsets must be
# the delay, give or take the devices' latency.
source "$(dirname "$0")/common.sh"

delay=$1
tolerance_ms=30

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
# Silence before the burst: a stream's first moments can be lost to a monitor
# that has already read ahead, so the burst must not open the stream.
make_sound "$work_dir/burst.wav" 48000 2 synth 0.02 sine 1000 vol 0.5 pad 0.3 0.1

start_lagorin -in "$in" -out "$out" -delay "$delay" -play
wait_until $((10 + ${delay%.*} * 2)) lagorin_plays_to lagorin_out || fail "the delayed output did not start"

start_recording lagorin_out.monitor "$work_dir/out.raw"
start_playing_file both "$work_dir/burst.wav"
wait "$play_pid"
# The copy comes one delay after the burst; wait for it, bounded.
copy_heard() { [ "$("$SIGNAL_PROBE" bursts "$work_dir/out.raw" | wc -l)" -ge 2 ]; }
wait_until $((5 + ${delay%.*} * 2)) copy_heard || true
sleep 0.2
stop_recording

bursts=$("$SIGNAL_PROBE" bursts "$work_dir/out.raw")
echo "$bursts"
[ "$(echo "$bursts" | grep -c '^burst')" -eq 2 ] ||
    fail "expected the burst and one delayed copy on the output, found: ${bursts:-nothing}"
echo "$bursts" | awk -F'\t' -v d="$delay" -v tol="$tolerance_ms" '
    NR == 1 { first = $2 } NR == 2 { second = $2 }
    END {
        heard = second - first
        error_ms = (heard - d) * 1000
        printf "delay set %.3f s, heard %.6f s, error %+.1f ms\n", d, heard, error_ms
        exit !(error_ms >= -tol && error_ms <= tol)
    }' || fail "the heard delay is more than $tolerance_ms ms away from $delay s"
