#!/usr/bin/env bash
# Measures the real program as a person would run it, on a private X display
# and a private PulseAudio server (null sinks), and prints a table:
# - CPU use while delaying a tone with the meters moving;
# - resident memory at delays of 0.01 s, 60 s and 3240 s;
# - the time from a click on Play to the capture stream running, at 3240 s.
#
#   scripts/measure.sh [SECONDS_OF_CPU_SAMPLING]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
sample_seconds=${1:-20}
# shellcheck source=scripts/measuring_env.sh
source scripts/measuring_env.sh

input=$(device_position capture "Monitor of Lagorin_Input")
output=$(device_position playback "Lagorin_Output")
ticks_per_second=$(getconf CLK_TCK)

# CPU ticks, user and system, of the process or thread whose /proc folder is $1.
cpu_ticks() {
    awk '{ print $14 + $15 }' "$1/stat"
}

# One line a thread: id, CPU ticks, voluntary context switches (wake-ups).
thread_counters() {
    local task
    for task in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "${task##*/}" "$(cpu_ticks "$task")" \
            "$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$task/status")"
    done
}

percent_of_core() {
    awk -v t="$1" -v hz="$ticks_per_second" -v s="$sample_seconds" \
        'BEGIN { printf "%.2f %% of one core", 100 * t / hz / s }'
}

resident_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

stop_lagorin() {
    kill "$lagorin_pid"
    wait "$lagorin_pid" 2>/dev/null || true
}

# A tone long enough for every measurement, played into the captured sink.
make_sound "$work_dir/tone.wav" 48000 2 synth 600 sine 440 vol 0.5
start_playing_file lagorin_in "$work_dir/tone.wav"

printf '%-58s %s\n' "What" "Measured"

# CPU: the delay running, the meters moving, for the sampling time.
start_lagorin -in "$input" -out "$output" -delay 1 -play
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
sleep 1
before=$(cpu_ticks "/proc/$lagorin_pid")
thread_counters "$lagorin_pid" >"$work_dir/threads.before"
sleep "$sample_seconds"
after=$(cpu_ticks "/proc/$lagorin_pid")
thread_counters "$lagorin_pid" >"$work_dir/threads.after"
printf '%-58s %s\n' "CPU while delaying 1 s with the meters moving" \
    "$(percent_of_core $((after - before)))"
# The main thread runs the window; the others are the audio library's device
# threads (capture, playback), in the order they were made.
while read -r tid ticks_before wakeups_before ticks_after wakeups_after; do
    if [ "$tid" = "$lagorin_pid" ]; then name="window thread"; else name="audio device thread $tid"; fi
    printf '%-58s %s, %d wake-ups a second\n' "  of which the $name" \
        "$(percent_of_core $((ticks_after - ticks_before)))" \
        $(((wakeups_after - wakeups_before) / sample_seconds))
done < <(join "$work_dir/threads.before" "$work_dir/threads.after")
stop_lagorin

# What waking 100 times a second costs on this machine by itself, with no work:
# the floor under the window's 10 ms tick.
perl -e 'select(undef, undef, undef, 0.01) while 1' &
sleeper=$!
sleep 1
before=$(cpu_ticks "/proc/$sleeper")
sleep "$sample_seconds"
after=$(cpu_ticks "/proc/$sleeper")
kill "$sleeper"
wait "$sleeper" 2>/dev/null || true
printf '%-58s %s\n' "For comparison, a bare loop that wakes 100 times a second" \
    "$(percent_of_core $((after - before)))"

# Memory: resident after the delay line has filled (or after 10 s for the
# long delays, whose line fills at 384 kB a second), next to the line's size.
for delay in 0.01 60 3240; do
    start_lagorin -in "$input" -out "$output" -delay "$delay" -play
    sleep 10
    rss=$(resident_kb "$lagorin_pid")
    line_kb=$(awk -v d="$delay" 'BEGIN { printf "%d", int(d * 1000) * 48 * 8 / 1024 }')
    stored_kb=$(awk -v d="$delay" 'BEGIN { s = d < 10 ? d : 10; printf "%d", s * 384000 / 1024 }')
    printf '%-58s %s\n' "Resident memory at a delay of $delay s (line $((line_kb / 1024)) MB)" \
        "$((rss / 1024)) MB; without the $((stored_kb / 1024)) MB stored so far: $(((rss - stored_kb) / 1024)) MB"
    stop_lagorin
done

# Time from the click on Play to the capture stream running, at 3240 s.
start_lagorin -in "$input" -out "$output" -delay 3240
sleep 1
start_ns=$(date +%s%N)
click play
wait_until 30 lagorin_records_from lagorin_in.monitor || fail "capture did not start"
end_ns=$(date +%s%N)
printf '%-58s %s\n' "Click on Play to the capture running, at 3240 s" \
    "$(( (end_ns - start_ns) / 1000000 )) ms (includes the sound server's answer)"
stop_lagorin
