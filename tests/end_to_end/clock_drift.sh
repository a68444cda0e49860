#!/usr/bin/env bash
# clock_drift.sh PPM [SECONDS [DELAY [TOLERANCE_MS]]]: the delay holds, without
# a break, when the input's clock runs PPM parts per million fast (+) or slow
# (-) against the output's. SECONDS of measuring (default 90; ten times as
# many with LAGORIN_LONG_TESTS set), a delay of DELAY seconds (default 2), and
# a heard delay that may move TOLERANCE_MS (default 5) from its first value.
#
# The input is a pipe source that the clock signal's feeder writes at
# 48000 x (1 + PPM / 1e6) frames a second of CLOCK_MONOTONIC, as a card with
# a clock of its own would deliver them: a steady 997 Hz tone on the left, and
# on the right a numbered marker at every 48000th frame, each logged with the
# feeder's time for its first frame. Lagorin delays it to Lagorin_Output, a
# null sink, which renders on CLOCK_MONOTONIC at 48000 frames a second; the
# listener reads its monitor as parec records it, and gives the time each
# marker came out on the same clock. A marker's heard delay is that time less
# the feeder's: everything between the feeder's write and the output, the
# pipe source, Lagorin and the devices' latency included. Its changes are
# exact to a frame; the value itself to a few milliseconds (what the
# recording takes to arrive at its quickest).
#
# Prints, for each interval of the run: the breaks in the tone, the
# milliseconds of silence put into it, the markers heard, the heard delay's
# least and greatest value, how far it moved from its first value, the
# feeder's lateness against its clock, and the recording's lag against
# CLOCK_MONOTONIC (steady when the recording keeps time; a busy machine
# raises it for a while). Fails on a break, a lost or garbled marker, or a
# heard delay that moves more than the tolerance; and as a failed measurement
# when the feeder could not keep its pace.
#
# A busy machine can starve lagorin's output stream for a moment, and the
# sound server then plays silence in its place: a break, after which the
# heard delay is longer by as much. A run with a fault and with silence in
# its tone, or with a feeder held back, is therefore taken once more with
# lagorin started afresh, and the test fails when both have a fault; the
# message then says how much silence the output was starved into. A fault in
# a run without silence (frames lost or repeated, a delay that moves) fails
# at once.
source "$(dirname "$0")/common.sh"

ppm=${1:?usage: clock_drift.sh PPM [SECONDS [DELAY [TOLERANCE_MS]]]}
seconds=${2:-90}
delay=${3:-2}
tolerance_ms=${4:-5}
[ -z "${LAGORIN_LONG_TESTS:-}" ] || seconds=$((seconds * 10))
interval=$((seconds >= 600 ? 60 : 10))
attempts=2
# A feeder whose every write of a second came this late was held back by the
# pipe: the pipe source did not take its sound at its pace.
feeder_late_ms=50
[ -x "${CLOCK_SIGNAL:-}" ] || fail "${CLOCK_SIGNAL:-CLOCK_SIGNAL} is not built"
out=$(device_position playback "Lagorin_Output")
echo "input clock $ppm ppm against the output's, delay $delay s, $seconds s measured"

# Prints the table of one run from the feeder's log $1 and the listener's $2;
# its last line is "fault<TAB>what" when the run has one, and "busy" comes
# before it when the output was starved or the feeder held back. The
# feeder's markers are kept by the number the listener reads: its low 16 bits.
report() {
    awk -F'\t' -v tolerance="$tolerance_ms" -v feeder_late="$feeder_late_ms" '
    FNR == NR { if ($1 == "mark") { k = $2 % 65536; at[k] = $3; late_min[k] = $4; late_max[k] = $5 } next }
    $1 == "mark" { marks++; number[marks] = $2; onset[marks] = $3 }
    $1 == "garbled" { garbled++; if (garbled == 1) first_garbled = $2 }
    $1 == "break" { if (!first_break) first_break = $2 }
    $1 == "interval" { n = ++intervals; from[n] = $2; to[n] = $3; breaks[n] = $4; silent[n] = $5; lag[n] = $6 }
    $1 == "clock" { clock = $2 }
    function fault(text) { if (!problem) problem = text }
    END {
        printf "%7s %7s %6s %6s %5s  %-22s %-18s %7s %s\n", "from s", "to s", "breaks", "silent",
            "marks", "heard delay ms", "moved ms", "late ms", "recording lag ms"
        k = 1; moved = 0
        for (i = 1; i <= intervals; i++) {
            n = 0; least = ""; most = ""; down = 0; up = 0; slowest = 0
            for (; k <= marks && onset[k] < to[i]; k++) {
                if (!(number[k] in at)) { fault("marker " number[k] " came out but was never fed"); continue }
                heard = (clock + onset[k] - at[number[k]]) * 1000
                if (n_heard++ == 0) first = heard
                if (least == "" || heard < least) least = heard
                if (most == "" || heard > most) most = heard
                if (heard - first < down) down = heard - first
                if (heard - first > up) up = heard - first
                if (late_max[number[k]] > slowest) slowest = late_max[number[k]]
                if (late_min[number[k]] > feeder_late) held = late_min[number[k]]
                if (k > 1 && number[k] != (number[k - 1] + 1) % 65536)
                    fault("markers " number[k - 1] + 1 " to " number[k] - 1 " never came out")
                n++
            }
            printf "%7.1f %7.1f %6d %6.2f %5d  %9.3f .. %9.3f %+7.3f .. %+7.3f %7.1f %8.3f\n",
                from[i] - from[1], to[i] - from[1], breaks[i], silent[i], n, least, most, down, up, slowest,
                (lag[i] - clock) * 1000
            total_breaks += breaks[i]; total_silent += silent[i]
            if (-down > moved) moved = -down
            if (up > moved) moved = up
        }
        printf "heard delay %.3f ms at the start, moved by up to %.3f ms; %d breaks, %.2f ms of silence, %d markers\n",
            first, moved, total_breaks, total_silent, marks
        if (held) fault("measurement: the feeder fell " held " ms behind its clock: the pipe source did not take its sound")
        if (marks == 0) fault("no marker was heard")
        if (total_breaks) fault(total_breaks " breaks in the delayed tone, the first at " first_break " s of the recording")
        if (garbled) fault(garbled " markers came out garbled, the first at " first_garbled " s of the recording")
        if (moved > tolerance) fault("the heard delay moved by " moved " ms from its " first " ms at the start (tolerance " tolerance " ms)")
        if (total_silent > 0 || held) print "busy"
        if (problem && total_silent > 0) problem = problem sprintf(" (the output was starved into %.2f ms of silence)", total_silent)
        if (problem) print "fault\t" problem
    }' "$1" "$2"
}

# One run, on a pipe source of its own: sets fault to what is wrong with it,
# or to nothing, and busy when the machine may be to blame.
measure() {
    local run=$1 source_name=lagorin_clock_$$_$1 description=Lagorin_Clock_$$_$1
    local fifo=$work_dir/clock-$run.fifo recording=$work_dir/recording-$run
    local listener_pid recorder_pid feeder_pid listened=0 table
    # The pipe source makes the FIFO, and takes from it only while a stream
    # records from it.
    load_pipe_source "$source_name" "$description" "$fifo"
    start_lagorin -in "$(device_position capture "$description")" -out "$out" -delay "$delay" -play
    wait_until 10 lagorin_records_from "$source_name" || fail "lagorin did not start recording from the pipe source"

    # The recording is under way before the feeder starts, so before the
    # first marker can come out.
    mkfifo "$recording"
    "$CLOCK_SIGNAL" listen "$seconds" "$interval" "$(awk -v d="$delay" 'BEGIN { print d + 30 }')" \
        <"$recording" >"$work_dir/heard-$run" &
    listener_pid=$!
    started_pids+=("$listener_pid")
    parec -d lagorin_out.monitor --latency-msec=10 --format=float32le --rate=48000 --channels=2 --raw \
        >"$recording" 2>/dev/null &
    recorder_pid=$!
    started_pids+=("$recorder_pid")
    "$CLOCK_SIGNAL" feed "$fifo" "$ppm" >"$work_dir/fed-$run" &
    feeder_pid=$!
    started_pids+=("$feeder_pid")

    wait "$listener_pid" || listened=$?
    lagorin_running || fail "lagorin ended while delaying"
    for pid in "$recorder_pid" "$feeder_pid" "$lagorin_pid"; do end_process "$pid"; done
    unload_module "$pipe_module"
    [ "$listened" -eq 0 ] || fail "no marker came out, or the recording ended early (listener status $listened)"

    table=$(report "$work_dir/fed-$run" "$work_dir/heard-$run")
    echo "$table" | grep -v '^fault\|^busy'
    fault=$(echo "$table" | awk -F'\t' '$1 == "fault" { print $2 }')
    busy=$(echo "$table" | grep -c '^busy' || true)
}

# Loads a 48 kHz float pipe source that the cleanup unloads: load_pipe_source
# NAME DESCRIPTION FIFO. Sets pipe_module to the module's index.
load_pipe_source() {
    pipe_module=$(pactl load-module module-pipe-source "source_name=$1" "file=$3" \
        rate=48000 format=float32le channels=2 "source_properties=device.description=$2") ||
        fail "could not load a pipe source"
    loaded_modules+=("$pipe_module")
}

for attempt in $(seq "$attempts"); do
    measure "$attempt"
    [ -z "$fault" ] && exit 0
    echo "attempt $attempt: $fault"
    [ "$busy" -gt 0 ] || break
done
fail "$fault"
