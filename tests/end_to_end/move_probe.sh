#!/usr/bin/env bash
# move_probe.sh [FROM TO]: measures the moving delay on PipeWire's probe
# (probe_delay.sh): lagorin delays from one null sink's monitor to another at
# FROM seconds (default 4), a probe sink takes the input's markers on its left
# and the output's on its right, so that one recording holds both, aligned to
# the frame. 20 s after the first marker comes out lagorin is asked through
# the remote API to move to TO (default 6), plays 20 s there once it has
# arrived, is asked back to FROM and plays 20 s and more. The output sink's
# monitor is recorded too, for the tone's pitch, gaps and steps, and
# lagorin's CPU time is read from /proc at each step of the run.
#
# A measurement, not a test: it is not registered in CTest, and it judges
# nothing; move_exact_report.py prints the figures. Run it on a private
# PipeWire (on_pipewire.sh) from the build:
#
#   cd CLONE && source scripts/test_env.sh && start_display &&
#   LAGORIN=build/lagorin LIST_DEVICES=build/tests/e2e_list_devices \
#   SIGNAL_PROBE=build/tests/e2e_signal_probe \
#   CLOCK_SIGNAL=build/tests/e2e_clock_signal \
#   bash tests/end_to_end/on_pipewire.sh move_probe.sh; stop_test_env
source "$(dirname "$0")/common.sh"

from=${1:-4}
to=${2:-6}
steady_seconds=20
[ -n "$on_pipewire" ] || fail "move_probe.sh runs on PipeWire (on_pipewire.sh)"
[ -x "${CLOCK_SIGNAL:-}" ] || fail "${CLOCK_SIGNAL:-CLOCK_SIGNAL} is not built"
move_seconds=$(awk -v f="$from" -v t="$to" 'BEGIN { d = t - f; if (d < 0) d = -d; printf "%d", d / 0.05 + 10 }')
signal_seconds=$((3 * steady_seconds + 2 * move_seconds + 20))
delay_with_remote_control
events=$work_dir/events

# Seconds since the recordings started, and lagorin's CPU seconds so far.
recording_started=""
since_recording() {
    python3 -c 'import sys, time; print("%.6f" % (time.monotonic() - float(sys.argv[1])))' "$recording_started"
}
cpu_seconds() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / tick }' "/proc/$lagorin_pid/stat"
}
note() { echo "$1	$(since_recording)	$(cpu_seconds)" >>"$events"; }
status_field() {
    curl -s "http://127.0.0.1:$remote_port/api/status" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1" 2>/dev/null
}
steady() { [ "$(status_field moving)" = steady ]; }
move_to() {
    note "asked $1"
    curl -s -H 'Content-Type: application/json' --data "{\"seconds\": $1}" \
        "http://127.0.0.1:$remote_port/api/delay" | cut -c1-120
    echo
}

in_sink=probe_in_$$ out_sink=probe_out_$$ probe=probe_$$
load_null_sink "$probe" "Probe_$$"
link_to_probe() {
    pw-link "$1:monitor_FR" "$probe:playback_$2" >/dev/null 2>&1 || true
    pipewire_port_linked "$probe:playback_$2"
}
load_null_sink "$in_sink" "Probe_In_$$"
wait_until 5 link_to_probe "$in_sink" FL || fail "could not link the input sink to the probe"
load_null_sink "$out_sink" "Probe_Out_$$"
wait_until 5 link_to_probe "$out_sink" FR || fail "could not link the output sink to the probe"

start_delayer lagorin "$from" "$in_sink.monitor" "Monitor of Probe_In_$$" "$out_sink" "Probe_Out_$$"
"$CLOCK_SIGNAL" write "$signal_seconds" >"$work_dir/signal.raw"
record() {
    rm -f "$2"
    parec -d "$1" --format=float32le --rate=48000 --channels=2 --raw --latency-msec=200 "$2" &
    recorder_pid=$!
    started_pids+=("$recorder_pid")
    wait_until 10 recording_stream_exists || fail "the recording of $1 did not start"
}
recording_started=$(python3 -c 'import time; print("%.6f" % time.monotonic())')
record "$probe.monitor" "$work_dir/probe.raw"
probe_recorder=$recorder_pid
record "$out_sink.monitor" "$work_dir/out.raw"
{ head -c 384000 /dev/zero; cat "$work_dir/signal.raw"; } |
    pacat --playback -d "$in_sink" --format=float32le --rate=48000 --channels=2 --raw &
player_pid=$!
started_pids+=("$player_pid")
sleep "$(awk -v d="$from" 'BEGIN { print d + 2 }')"
note first_marker
sleep "$steady_seconds"
for target in "$to" "$from"; do
    move_to "$target"
    wait_until $((move_seconds + 20)) steady || fail "the move to $target did not arrive"
    note "arrived $target"
    echo "arrived at $target s: heard delay $(status_field heard_delay_seconds) s"
    sleep "$steady_seconds"
done
wait "$player_pid" || fail "the signal could not be played into the input sink"
sleep "$(awk -v d="$from" 'BEGIN { print d + 1 }')"
note end
kill "$probe_recorder"; wait "$probe_recorder" 2>/dev/null || true
stop_recording
"$CLOCK_SIGNAL" offsets "$work_dir/probe.raw" >"$work_dir/offsets"
python3 "$(dirname "$0")/move_exact_report.py" offsets "$work_dir/offsets" "$events" "$work_dir/out.raw" \
    "$from" "$to"
