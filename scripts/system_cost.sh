#!/usr/bin/env bash
# What delaying costs the whole machine: the program and the sound server's
# work for its streams, side by side with the sound server's own loopback,
# in one run on a private PulseAudio server with null sinks (48 kHz float
# stereo), or with LAGORIN_SOUND_SERVER=pipewire on a private PipeWire (its
# server being pipewire, wireplumber and pipewire-pulse together, and its
# loopback pw-loopback, a client of its own). A steady tone plays into
# lagorin_in throughout; then, in turn:
# - nothing delays it (the server's cost for the tone alone);
# - the server's loopback delays it by 1 s to lagorin_out;
# - two bare clients of the server pass it on to lagorin_out with lagorin's
#   buffers: parec records with 200 ms fragments into pacat, which plays
#   with a 500 ms buffer and 125 ms requests. Besides the pipe between
#   them, they do only what any client of the server must do to move sound
#   through it with these buffers: they show what a program in lagorin's
#   place cannot avoid;
# - lagorin delays it by 1 s to lagorin_out.
# The ways take turns, a window each, for WINDOWS rounds. Each figure is the
# median, then the least, of the WINDOWS windows of SECONDS each, in % of one
# core: the server's, and for the clients their own and the two together.
# Then the cost of each way above the tone alone, and lagorin's against the
# loopback's and the bare clients'. Also the server's and the clients'
# wake-ups a second, and the buffers the server gives lagorin's streams.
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
for module in $(pactl list short modules | awk '$2 == "module-combine-sink" { print $1 }'); do
    pactl unload-module "$module"
done

if [ -n "$on_pipewire" ]; then
    server_pids="${lagorin_server_pids[*]}"
    loopback_name=pw-loopback
else
    server_pids=$(cat "$PULSE_RUNTIME_PATH/pid")
    loopback_name=module-loopback
fi

# Nanoseconds on a CPU (the scheduler's own account, finer than the clock
# ticks of /proc/PID/stat) and voluntary context switches (wake-ups) of
# every thread of the processes $1 (a list), summed: "nanoseconds wakeups".
process_counters() {
    local nanoseconds=0 wakeups=0 task pid
    for pid in $1; do
        for task in /proc/"$pid"/task/*; do
            nanoseconds=$((nanoseconds + $(awk '{ print $1 }' "$task/schedstat")))
            wakeups=$((wakeups + $(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$task/status")))
        done
    done
    echo "$nanoseconds $wakeups"
}

# Measures the processes named in $@, each a list of processes taken
# together, over one window; prints, for each, its % of one core and its
# wake-ups a second.
measure_window() {
    local pid before after line=""
    declare -A start=()
    for pid in "$@"; do start[$pid]=$(process_counters "$pid"); done
    sleep "$window_seconds"
    for pid in "$@"; do
        after=$(process_counters "$pid")
        before=${start[$pid]}
        line+=$(awk -v b="$before" -v a="$after" -v s="$window_seconds" '
            BEGIN { split(b, x, " "); split(a, y, " ")
                    printf "%.3f %.0f ", 100 * (y[1] - x[1]) / 1e9 / s, (y[2] - x[2]) / s }')
    done
    echo "$line"
}

# The median of column $1 of the lines on standard input.
median() {
    awk -v c="$1" '{ print $c }' | sort -g | awk '{ v[NR] = $1 } END {
        n = NR; printf "%.2f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

# The least of column $1 of the lines on standard input.
least() {
    awk -v c="$1" '{ print $c }' | sort -g | awk 'NR == 1 { printf "%.2f", $1 }'
}

# Each way of delaying, started, given time to settle, measured for one
# window and stopped.
# The loopback's own columns are naught where it runs inside the server.
measure_loopback() {
    local loopback loopback_pid
    if [ -n "$on_pipewire" ]; then
        pw-loopback -C lagorin_in --capture-props=stream.capture.sink=true -P lagorin_out --delay 1 \
            >/dev/null 2>&1 &
        loopback_pid=$!
        started_pids+=("$loopback_pid")
        sleep 3
        measure_window "$server_pids" "$loopback_pid"
        end_process "$loopback_pid"
        return
    fi
    loopback=$(pactl load-module module-loopback source=lagorin_in.monitor sink=lagorin_out latency_msec=1000)
    sleep 3
    echo "$(measure_window "$server_pids")0 0"
    pactl unload-module "$loopback"
}

measure_bare_clients() {
    local raw_format=(--format=float32le --rate=48000 --channels=2 --raw) recorder_pid player_pid
    rm -f "$work_dir/passed_on"
    mkfifo "$work_dir/passed_on"
    parec -d lagorin_in.monitor --latency-msec=200 "${raw_format[@]}" >"$work_dir/passed_on" &
    recorder_pid=$!
    pacat -d lagorin_out --latency-msec=500 --process-time-msec=125 "${raw_format[@]}" <"$work_dir/passed_on" &
    player_pid=$!
    started_pids+=("$recorder_pid" "$player_pid")
    sleep 3
    measure_window "$server_pids" "$recorder_pid" "$player_pid"
    end_process "$recorder_pid"
    end_process "$player_pid"
}

# Lagorin is given longer: its delay keeper measures the drift between the
# two sinks' clocks for its first seconds, and runs the window's tick faster
# meanwhile; a station's lagorin runs for days.
measure_lagorin() {
    start_lagorin -in "$(device_position capture "Monitor of Lagorin_Input")" \
        -out "$(device_position playback "Lagorin_Output")" -delay 1 -play
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    sleep 15
    measure_window "$server_pids" "$lagorin_pid"
    streams=$( { pactl list sink-inputs; pactl list source-outputs; } |
        awk '/^(Sink Input|Source Output) #/ { kind = $1 " " $2 " " $3 }
             /application.process.binary = "lagorin"/ { mine[kind] = 1 }
             /Buffer Latency|Sink Latency|Source Latency/ { lat[kind] = lat[kind] " " $0 }
             END { for (k in mine) print "  " k ":" lat[k] }' | sed 's/\t/ /g; s/  */ /g')
    end_process "$lagorin_pid"
}

make_sound "$work_dir/tone.wav" 48000 2 synth 3600 sine 997 vol 0.5
start_playing_file lagorin_in "$work_dir/tone.wav"
sleep 2

# The ways take turns, a window each, so that what else the machine does
# over the minutes of the run weighs on all of them alike.
for round in $(seq "$windows"); do
    measure_window "$server_pids" >>"$work_dir/alone"
    measure_loopback >>"$work_dir/with_loopback"
    sleep 1
    measure_bare_clients >>"$work_dir/with_clients"
    sleep 1
    measure_lagorin >>"$work_dir/with_lagorin"
    sleep 1
done
alone=$(cat "$work_dir/alone")
with_loopback=$(cat "$work_dir/with_loopback")
with_clients=$(cat "$work_dir/with_clients")
with_lagorin=$(cat "$work_dir/with_lagorin")

# The figures by statistic $1 (median or least) of the windows.
report() {
    local of=$1 server_alone server_loopback loopback_together server_clients server_lagorin clients_together together
    server_alone=$(echo "$alone" | $of 1)
    server_loopback=$(echo "$with_loopback" | $of 1)
    loopback_together=$(echo "$with_loopback" | awk '{ print $1 + $3 }' | $of 1)
    server_clients=$(echo "$with_clients" | $of 1)
    server_lagorin=$(echo "$with_lagorin" | $of 1)
    clients_together=$(echo "$with_clients" | awk '{ print $1 + $3 + $5 }' | $of 1)
    together=$(echo "$with_lagorin" | awk '{ print $1 + $3 }' | $of 1)
    printf '%-52s %8s %14s\n' "The $of of $windows windows of $window_seconds s" "% core" "wake-ups/s"
    printf '%-52s %8s %14s\n' "Server, the tone alone" "$server_alone" "$(echo "$alone" | $of 2)"
    printf '%-52s %8s %14s\n' "Server, with $loopback_name delaying 1 s" "$server_loopback" \
        "$(echo "$with_loopback" | $of 2)"
    [ -z "$on_pipewire" ] || printf '%-52s %8s %14s\n' "pw-loopback itself" "$(echo "$with_loopback" | $of 3)" \
        "$(echo "$with_loopback" | $of 4)"
    printf '%-52s %8s %14s\n' "Server, with the bare clients passing it on" "$server_clients" \
        "$(echo "$with_clients" | $of 2)"
    printf '%-52s %8s %14s\n' "The bare clients themselves" "$(echo "$with_clients" | awk '{ print $3 + $5 }' | $of 1)" \
        "$(echo "$with_clients" | awk '{ print $4 + $6 }' | $of 1)"
    printf '%-52s %8s %14s\n' "Server, with lagorin delaying 1 s" "$server_lagorin" "$(echo "$with_lagorin" | $of 2)"
    printf '%-52s %8s %14s\n' "Lagorin itself" "$(echo "$with_lagorin" | $of 3)" "$(echo "$with_lagorin" | $of 4)"
    awk -v a="$server_alone" -v l="$loopback_together" -v c="$clients_together" -v g="$together" \
        -v name="$loopback_name" 'BEGIN {
        l -= a; c -= a; g -= a
        printf "%-52s %8.2f\n", "Cost of " name " above the tone alone", l
        printf "%-52s %8.2f\n", "Cost of the bare clients and the server, likewise", c
        printf "%-52s %8.2f\n", "Cost of lagorin and the server, likewise", g
        if (l > 0) printf "The bare clients cost %.1f times what the loopback costs\n", c / l
        if (l > 0) printf "Lagorin costs %.1f times what the loopback costs\n", g / l
        if (c > 0) printf "Lagorin costs %.1f times what the bare clients cost\n", g / c }'
}

report median
# This machine's figures for CPU scatter widely from window to window, and
# what else runs only ever adds to them: the least of the windows is the
# steadier measure of what each way costs.
echo
report least
echo "Lagorin's streams as the server sees them:"
echo "${streams:-  (not found)}"
