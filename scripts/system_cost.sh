#!/usr/bin/env bash
# What delaying costs the whole machine: the program and the sound server's
# work for its streams, side by side with the sound server's own loopback,
# in one run on a private PulseAudio server with null sinks (48 kHz float
# stereo). A steady tone plays into lagorin_in throughout; then, in turn:
# - nothing delays it (the server's cost for the tone alone);
# - the server's module-loopback delays it by 1 s to lagorin_out;
# - lagorin delays it by 1 s to lagorin_out.
# Each figure is the median of WINDOWS windows of SECONDS each, in % of one
# core: the server's, and for lagorin its own and the two together. Then the
# cost of each way of delaying above the tone alone, and lagorin's against
# the loopback's. Also the server's and lagorin's wake-ups a second, and the
# buffers the server gives lagorin's streams.
#
#   scripts/system_cost.sh [SECONDS [WINDOWS]]   (default 10 s, 3 windows)
set -euo pipefail
cd "$(dirname "$0")/.."
window_seconds=${1:-10}
windows=${2:-3}
# shellcheck source=scripts/measuring_env.sh
source scripts/measuring_env.sh

# The test server's combine sink feeds both null sinks at all times, and its
# streams keep them running at a latency of a few milliseconds: the server
# then works four times as hard for the tone alone, and every figure below
# would carry that. A station's server has no such sink.
pactl unload-module module-combine-sink

server_pid=$(cat "$PULSE_RUNTIME_PATH/pid")

# Nanoseconds on a CPU (the scheduler's own account, finer than the clock
# ticks of /proc/PID/stat) and voluntary context switches (wake-ups) of
# every thread of process $1, summed: "nanoseconds wakeups".
process_counters() {
    local nanoseconds=0 wakeups=0 task
    for task in /proc/"$1"/task/*; do
        nanoseconds=$((nanoseconds + $(awk '{ print $1 }' "$task/schedstat")))
        wakeups=$((wakeups + $(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$task/status")))
    done
    echo "$nanoseconds $wakeups"
}

# Measures the processes named in $@ over the windows; prints one line a
# window: for each process, its % of one core and its wake-ups a second.
measure_windows() {
    local window pid before after line
    for window in $(seq "$windows"); do
        declare -A start=()
        for pid in "$@"; do start[$pid]=$(process_counters "$pid"); done
        sleep "$window_seconds"
        line=""
        for pid in "$@"; do
            after=$(process_counters "$pid")
            before=${start[$pid]}
            line+=$(awk -v b="$before" -v a="$after" -v s="$window_seconds" '
                BEGIN { split(b, x, " "); split(a, y, " ")
                        printf "%.3f %.0f ", 100 * (y[1] - x[1]) / 1e9 / s, (y[2] - x[2]) / s }')
        done
        echo "$line"
    done
}

# The median of column $1 of the lines on standard input.
median() {
    awk -v c="$1" '{ print $c }' | sort -g | awk '{ v[NR] = $1 } END {
        n = NR; printf "%.2f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

make_sound "$work_dir/tone.wav" 48000 2 synth 3600 sine 997 vol 0.5
start_playing_file lagorin_in "$work_dir/tone.wav"
sleep 2

alone=$(measure_windows "$server_pid")

loopback=$(pactl load-module module-loopback source=lagorin_in.monitor sink=lagorin_out latency_msec=1000)
sleep 3
with_loopback=$(measure_windows "$server_pid")
pactl unload-module "$loopback"
sleep 1

start_lagorin -in "$(device_position capture "Monitor of Lagorin_Input")" \
    -out "$(device_position playback "Lagorin_Output")" -delay 1 -play
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
sleep 3
with_lagorin=$(measure_windows "$server_pid" "$lagorin_pid")
streams=$( { pactl list sink-inputs; pactl list source-outputs; } |
    awk '/^(Sink Input|Source Output) #/ { kind = $1 " " $2 " " $3 }
         /application.process.binary = "lagorin"/ { mine[kind] = 1 }
         /Buffer Latency|Sink Latency|Source Latency/ { lat[kind] = lat[kind] " " $0 }
         END { for (k in mine) print "  " k ":" lat[k] }' | sed 's/\t/ /g; s/  */ /g')
end_process "$lagorin_pid"

server_alone=$(echo "$alone" | median 1)
server_loopback=$(echo "$with_loopback" | median 1)
server_lagorin=$(echo "$with_lagorin" | median 1)
lagorin_own=$(echo "$with_lagorin" | median 3)
together=$(echo "$with_lagorin" | awk '{ print $1 + $3 }' | median 1)

printf '%-52s %8s %14s\n' "Median of $windows windows of $window_seconds s" "% core" "wake-ups/s"
printf '%-52s %8s %14s\n' "Server, the tone alone" "$server_alone" "$(echo "$alone" | median 2)"
printf '%-52s %8s %14s\n' "Server, with module-loopback delaying 1 s" "$server_loopback" "$(echo "$with_loopback" | median 2)"
printf '%-52s %8s %14s\n' "Server, with lagorin delaying 1 s" "$server_lagorin" "$(echo "$with_lagorin" | median 2)"
printf '%-52s %8s %14s\n' "Lagorin itself" "$lagorin_own" "$(echo "$with_lagorin" | median 4)"
loopback_cost=$(awk -v a="$server_alone" -v b="$server_loopback" 'BEGIN { printf "%.2f", b - a }')
lagorin_cost=$(awk -v a="$server_alone" -v b="$together" 'BEGIN { printf "%.2f", b - a }')
printf '%-52s %8s\n' "Cost of module-loopback above the tone alone" "$loopback_cost"
printf '%-52s %8s\n' "Cost of lagorin and the server above the tone alone" "$lagorin_cost"
awk -v l="$loopback_cost" -v g="$lagorin_cost" 'BEGIN {
    if (l > 0) printf "Lagorin costs %.1f times what the loopback costs\n", g / l }'
echo "Lagorin's streams as the server sees them:"
echo "${streams:-  (not found)}"
