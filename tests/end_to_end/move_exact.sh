#!/usr/bin/env bash
# move_exact.sh [FROM TO]: measures the moving delay on the clock rig's exact
# cards (clock_rig.sh): lagorin plays at FROM seconds (default 4), is asked
# through the remote API to move to TO (default 6) 20 s after the first
# marker shows in the listener's log (which comes in lumps of 10 s), plays
# 20 s at TO once it has arrived, is asked back to FROM and plays 20 s and
# what is left of the listener's stretch more. Every marker's heard delay is exact to the
# frame; the output is also recorded from the pipe sink's monitor, for the
# tone's pitch, gaps and steps. lagorin's CPU time is read from /proc at each
# step of the run, for its share of a core in each stretch.
#
# A measurement, not a test: it is not registered in CTest, and it judges
# nothing; move_exact_report.py prints the figures. Run it from the build:
#
#   cd CLONE && source scripts/test_env.sh && start_display && start_sound_server &&
#   LAGORIN=build/lagorin LIST_DEVICES=build/tests/e2e_list_devices \
#   SIGNAL_PROBE=build/tests/e2e_signal_probe \
#   CLOCK_SIGNAL=build/tests/e2e_clock_signal \
#   LAGORIN_KEEP_RUNS=/tmp/move-run1 bash tests/end_to_end/move_exact.sh; stop_test_env
#
# (the tools' paths as the build puts them). LAGORIN_KEEP_RUNS keeps the logs
# and the recording for a second look.
export EXACT_DELAY=1
source "$(dirname "$0")/clock_rig.sh"

from=${1:-4}
to=${2:-6}
steady_seconds=20
# The listener's stretch: long enough for both moves at lagorin's default
# rate (5 %, 50 ms a second) and the steady stretches around them.
move_seconds=$(awk -v f="$from" -v t="$to" 'BEGIN { d = t - f; if (d < 0) d = -d; printf "%d", d / 0.05 + 10 }')
listen_seconds=$((3 * steady_seconds + 2 * move_seconds + 15))

set_up_clock_rig 0 "$listen_seconds" "$from" 2
delay_with_remote_control
events=$work_dir/events

monotonic() { python3 -c 'import time; print("%.6f" % time.monotonic())'; }
# Event $1, at CLOCK_MONOTONIC's time (the clock signal's) and with lagorin's
# CPU seconds so far.
note() { echo "$1	$(monotonic)	$(cpu_seconds)" >>"$events"; }

status_field() {
    curl -s "http://127.0.0.1:$remote_port/api/status" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1" 2>/dev/null
}
steady() { [ "$(status_field moving)" = steady ]; }

# lagorin's CPU seconds (user and system) so far.
cpu_seconds() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / tick }' "/proc/$lagorin_pid/stat"
}

move_to() {
    local answer
    note "asked $1"
    answer=$(curl -s -H 'Content-Type: application/json' --data "{\"seconds\": $1}" \
        "http://127.0.0.1:$remote_port/api/delay")
    echo "POST /api/delay $1: $answer" | cut -c1-200
}

first_marker_heard() { grep -q '^mark' "$work_dir/heard" 2>/dev/null; }

in_name=lagorin_move_in_$$ out_name=lagorin_move_out_$$
load_pipe source "$in_name" Lagorin_Move_In_$$ "$work_dir/in.fifo"
load_pipe sink "$out_name" Lagorin_Move_Out_$$ "$work_dir/out.fifo"
start_delaying "$in_name" Lagorin_Move_In_$$ "$out_name" Lagorin_Move_Out_$$
start_recording "$out_name.monitor" "$work_dir/out.raw"
note recording
"$CLOCK_SIGNAL" listen "$work_dir/out.fifo" "$listen_seconds" 10 "$(awk -v d="$from" 'BEGIN { print d + 30 }')" \
    >"$work_dir/heard" &
listener_pid=$!
started_pids+=("$listener_pid")
"$CLOCK_SIGNAL" feed "$work_dir/in.fifo" 0 >"$work_dir/fed" &
started_pids+=("$!")

wait_until 60 first_marker_heard || fail "no marker was heard"
note first_marker
sleep "$steady_seconds"
for target in "$to" "$from"; do
    move_to "$target"
    wait_until $((move_seconds + 20)) steady || fail "the move to $target did not arrive"
    note "arrived $target"
    echo "arrived at $target s: heard delay $(status_field heard_delay_seconds) s"
    sleep "$steady_seconds"
done
wait "$listener_pid" || fail "the listener ended early"
note end
stop_recording
python3 "$(dirname "$0")/move_exact_report.py" "$work_dir/fed" "$work_dir/heard" "$events" "$work_dir/out.raw" \
    "$from" "$to"
