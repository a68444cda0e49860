# clock_rig.sh: the clock rig, sourced by the scripts named for its modes
# (clock_drift.sh, clock_rig_loopback.sh, heard_delay.sh, card_return.sh,
# stall.sh, remote_load_exact.sh). run_clock_rig PPM SECONDS DELAY
# TOLERANCE_MS: the delay holds, without a break, when the input's clock runs
# PPM parts per million fast (+) or slow (-) against the output's; SECONDS of
# measuring, a delay of DELAY seconds, and a heard delay that may move
# TOLERANCE_MS from its first value. The variables below choose the mode;
# each named script sets its own.
#
# With EXACT_DELAY=1 every marker's heard delay must also be within
# TOLERANCE_MS of DELAY: the delay heard from the input card to the output
# card, both cards' buffering included. A run with any fault is then taken
# once more, with lagorin started afresh: the start's measurement of the
# cards' latency is at the mercy of what else the machine runs.
#
# With DELAYED_BY=loopback the sound server's own module-loopback delays in
# lagorin's place, at a latency of DELAY, and its first marker's heard delay
# must be within TOLERANCE_MS of DELAY: the loopback holds its latency by the
# server's own account of both devices' buffering, so this shows that the
# test's timing is absolute, and what a heard delay exact to the devices'
# buffering looks like. Its breaks are not counted: as it starts, it brings
# its latency to the one asked for by dropping or adding sound.
#
# Both of lagorin's devices are sound cards of the test's own making, each
# with its clock. The input is a pipe source that the clock signal's feeder
# writes at 48000 x (1 + PPM / 1e6) frames a second of CLOCK_MONOTONIC: a
# steady 997 Hz tone on the left, and on the right a numbered marker at every
# 48000th frame, each logged with the feeder's time for its first frame. The
# output is a pipe sink that the listener reads at 48000 frames a second of
# CLOCK_MONOTONIC, as a card plays them, giving the time each marker is
# played. A marker's heard delay is that time less the feeder's: the pipe
# source, lagorin, and the pipe sink's FIFO (the output card's buffer, 64 kB)
# included. It is exact to the frame. (A null sink's monitor would not do:
# the server lets a null sink run tens to hundreds of ppm fast, more with a
# shorter latency, and a delay that follows the output's clock would seem to
# move by as much.)
#
# With OUTPUT_PIPE_BYTES set (4096 at least), the listener shrinks the pipe
# sink's FIFO to that many bytes before it reads: the output card's buffer.
# Left at Linux's 64 KiB, the FIFO holds about 130 ms while a stream plays,
# which PulseAudio counts in the sink's latency (lagorin on Linux is heard
# exact with it) but Wine's WASAPI reports none of: no real card holds that
# much unreported. 4096 bytes hold 1 to 6 ms, as a card's own buffer does.
#
# Prints, for each interval of the run: the breaks in the tone, the
# milliseconds of silence put into it, the markers heard, the heard delay's
# least and greatest value, how far it moved from its first value, and the
# most milliseconds by which the feeder's writes and the listener's reads
# came after their deadlines. Fails on a break, a lost or garbled marker, or
# a heard delay that moves more than the tolerance; and as a failed
# measurement when the feeder could not keep its pace.
#
# With OUTAGE=input or OUTAGE=output, that card goes away OUTAGE_AFTER seconds
# (default 10) into the run and comes back 2 s later, the same card under the
# same name: its module unloaded and loaded again, as a USB card pulled and
# plugged in again. The feeder and the listener then carry on as cards do:
# what the gone source is given is lost, and the gone sink plays silence. The
# markers lost with the outage are no fault, nor are the breaks it makes; the
# heard delay is judged before the outage and from 1 s after the sound
# returns (the first marker heard after the gap), and must be within
# TOLERANCE_MS of DELAY throughout (the card's buffering included, as with
# EXACT_DELAY).
#
# With OUTAGE=stall, lagorin itself is held up instead (SIGSTOP) for
# STALL_SECONDS (default 0.15), OUTAGE_AFTER seconds into the run: longer
# than its output stream buffers at short delays, so the stream runs dry.
# The heard delay is judged before the first break and from 2 s after it.
#
# With REMOTE_LOAD=1, lagorin listens for remote requests as well (-remote),
# and a client asks for its status and its panel in turn, 100 times a second,
# from before the first marker to the end of the run: every request must be
# answered, as many as the run lasted, and the heard delay is judged as ever
# (with EXACT_DELAY, against DELAY). The exact cards show whether the delay
# itself moves while the window serves the requests, which a null sink's
# timing, wandering with any load, cannot.
#
# A busy machine can starve lagorin's output stream for a moment, and the
# sound server then plays silence in its place: a break, after which the
# heard delay is longer by as much. A run with a fault and with silence in
# its tone, or with a feeder held back, is therefore taken once more with
# lagorin started afresh, and the test fails when both have a fault; the
# message then says how much silence the output was starved into. A fault in
# a run without silence (frames lost or repeated, a delay that moves) fails
# at once.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The rig's settings, from run_clock_rig's arguments and the mode's variables.
set_up_clock_rig() {
    ppm=$1
    seconds=$2
    delay=$3
    tolerance_ms=$4
    delay_ms=$(awk -v d="$delay" 'BEGIN { print d * 1000 }')
    delayed_by=${DELAYED_BY:-lagorin}
    case "$delayed_by" in lagorin|loopback) ;; *) fail "DELAYED_BY is lagorin or loopback" ;; esac
    outage=${OUTAGE:-}
    outage_after=${OUTAGE_AFTER:-10}
    outage_seconds=2
    lossy=""
    case "$outage" in
        "") ;;
        input | output) lossy=lossy ;;
        stall) ;;
        *) fail "OUTAGE is input, output or stall" ;;
    esac
    [ -z "${LAGORIN_LONG_TESTS:-}" ] || seconds=$((seconds * 10))
    remote_load=${REMOTE_LOAD:-}
    if [ -n "$remote_load" ]; then
        [ "$delayed_by" = lagorin ] || fail "REMOTE_LOAD needs lagorin as the delayer"
        delay_with_remote_control
    fi
    interval=$((seconds >= 600 ? 60 : 10))
    attempts=2
    # A feeder whose every write of a second came this late was held back by the
    # pipe: the pipe source did not take its sound at its pace.
    feeder_late_ms=50
    [ -x "${CLOCK_SIGNAL:-}" ] || fail "${CLOCK_SIGNAL:-CLOCK_SIGNAL} is not built"
    echo "input clock $ppm ppm against the output's, delay $delay s by $delayed_by, $seconds s measured" \
        "${OUTPUT_PIPE_BYTES:+(output FIFO $OUTPUT_PIPE_BYTES bytes)}"
}

# Prints the table of one run from the feeder's log $1 and the listener's $2;
# its last line is "fault<TAB>what" when the run has one, and "busy" comes
# before it when the output was starved or the feeder held back. The
# feeder's markers are kept by the number the listener reads: its low 16 bits.
report() {
    local exact_ms="" every_marker=""
    [ "$delayed_by" = lagorin ] || exact_ms=$delay_ms
    if [ "$delayed_by" = lagorin ] && { [ -n "${EXACT_DELAY:-}" ] || [ -n "$outage" ]; }; then
        exact_ms=$delay_ms
        every_marker=1
    fi
    awk -F'\t' -v tolerance="$tolerance_ms" -v feeder_late="$feeder_late_ms" -v exact="$exact_ms" \
        -v every_marker="$every_marker" -v outage="$outage" -v start_judged_within=2 \
        -v count_breaks="$([ "$delayed_by" = lagorin ] && [ -z "$outage" ] && echo 1)" '
    FNR == NR { if ($1 == "mark") { k = $2 % 65536; at[k] = $3; late_min[k] = $4; late_max[k] = $5 } next }
    $1 == "sound" { sounded = $2 }
    $1 == "mark" { marks++; number[marks] = $2; played[marks] = $3 }
    $1 == "garbled" { garbled++; if (garbled == 1) first_garbled = $2 }
    $1 == "break" { if (!first_break) first_break = $2 }
    $1 == "interval" { n = ++intervals; from[n] = $2; to[n] = $3; breaks[n] = $4; silent[n] = $5; read_late[n] = $6 }
    function fault(text) { if (!problem) problem = text }
    # With an outage, the markers from the last one heard before the gap in
    # their numbers to 1 s after the first one heard after it are not judged.
    function judged(k) {
        if (outage == "stall") return !first_break || played[k] < first_break || played[k] >= first_break + 2
        return !outage || k < gap_before || (k > gap_after && played[k] >= played[gap_after] + 1)
    }
    END {
        gap_before = gap_after = 0
        for (k = 2; outage && outage != "stall" && k <= marks && !gap_after; k++)
            if (number[k] != (number[k - 1] + 1) % 65536) { gap_before = k - 1; gap_after = k }
        printf "%7s %7s %6s %6s %5s  %-22s %-18s %s\n", "from s", "to s", "breaks", "silent",
            "marks", "heard delay ms", "moved ms", "late ms: fed read"
        k = 1; moved = 0
        for (i = 1; i <= intervals; i++) {
            n = 0; least = ""; most = ""; down = 0; up = 0; slowest = 0
            for (; k <= marks && played[k] < to[i]; k++) {
                if (!(number[k] in at)) { fault("marker " number[k] " came out but was never fed"); continue }
                if (!judged(k)) continue
                heard = (played[k] - at[number[k]]) * 1000
                if (n_heard++ == 0) { first = heard; first_judged = played[k] }
                if (least == "" || heard < least) least = heard
                if (most == "" || heard > most) most = heard
                if (all_least == "" || heard < all_least) all_least = heard
                if (all_most == "" || heard > all_most) all_most = heard
                if (heard - first < down) down = heard - first
                if (heard - first > up) up = heard - first
                if (late_max[number[k]] > slowest) slowest = late_max[number[k]]
                if (late_min[number[k]] > feeder_late) held = late_min[number[k]]
                if (k > 1 && number[k] != (number[k - 1] + 1) % 65536 && k != gap_after)
                    fault("markers " number[k - 1] + 1 " to " number[k] - 1 " never came out")
                n++
            }
            printf "%7.1f %7.1f %6d %6.2f %5d  %9.3f .. %9.3f %+7.3f .. %+7.3f %8.1f %5.1f\n",
                from[i] - from[1], to[i] - from[1], breaks[i], silent[i], n, least, most, down, up, slowest,
                read_late[i]
            total_breaks += breaks[i]; total_silent += silent[i]
            if (-down > moved) moved = -down
            if (up > moved) moved = up
        }
        printf "heard delay %.3f ms at the start, moved by up to %.3f ms; %d breaks, %.2f ms of silence, %d markers\n",
            first, moved, total_breaks, total_silent, marks
        if (outage == "stall" && !first_break) fault("no break: the stall did not starve the output")
        if (outage && outage != "stall" && !gap_after) fault("no marker was lost: the " outage " did not go away")
        if (outage && gap_after)
            printf "the %s went away after marker %d and the sound came back with marker %d, at %.3f s\n",
                outage, number[gap_before], number[gap_after], played[gap_after] - from[1]
        if (held) fault("measurement: the feeder fell " held " ms behind its clock: the pipe source did not take its sound")
        if (marks == 0) fault("no marker was heard")
        if (total_breaks && count_breaks) fault(sprintf("%d breaks in the delayed tone, the first %.3f s into the run", total_breaks, first_break - from[1]))
        if (garbled && !outage) fault(sprintf("%d markers came out garbled, the first %.3f s into the run", garbled, first_garbled - from[1]))
        if (exact != "" && !every_marker && (first - exact > tolerance || exact - first > tolerance))
            fault("the heard delay of " first " ms is more than " tolerance " ms from " exact " ms")
        # The start is where the delay can be wrong: the markers judged must
        # begin within the first seconds of the output, not after them.
        if (every_marker && n_heard && sounded && first_judged - sounded > start_judged_within)
            fault(sprintf("the first marker judged was heard %.1f s after the output started: its first seconds went unmeasured", first_judged - sounded))
        if (every_marker && marks && (all_most - exact > tolerance || exact - all_least > tolerance))
            fault("the heard delay, " all_least " to " all_most " ms, is more than " tolerance " ms from " exact " ms")
        if (moved > tolerance) fault("the heard delay moved by " moved " ms from its " first " ms at the start (tolerance " tolerance " ms)")
        if (total_silent > 0 || held) print "busy"
        if (problem && total_silent > 0) problem = problem sprintf(" (the output was starved into %.2f ms of silence)", total_silent)
        if (problem) print "fault\t" problem
    }' "$1" "$2"
}

# Starts what delays from the pipe source to the pipe sink:
# start_delaying IN_NAME IN_DESCRIPTION OUT_NAME OUT_DESCRIPTION.
start_delaying() {
    start_delayer "$delayed_by" "$delay" "$@"
}

# The outage: take_away_and_bring_back MODULE source|sink NAME DESCRIPTION
# FIFO, once the delayed sound has played for a while. Sets loaded_module to
# the card's new module.
take_away_and_bring_back() {
    sleep "$(awk -v d="$delay" -v a="$outage_after" 'BEGIN { print d + a }')"
    unload_module "$1"
    sleep "$outage_seconds"
    load_pipe "$2" "$3" "$4" "$5"
}

# The stall: lagorin held up, once the delayed sound has played for a while.
hold_up_lagorin() {
    sleep "$(awk -v d="$delay" -v a="$outage_after" 'BEGIN { print d + a }')"
    kill -STOP "$lagorin_pid"
    sleep "${STALL_SECONDS:-0.15}"
    kill -CONT "$lagorin_pid"
}

# One run, on a pipe source and a pipe sink of its own: sets fault to what is
# wrong with it, or to nothing, and busy when the machine may be to blame.
measure() {
    local run=$1 in_name=lagorin_clock_in_$$_$1 out_name=lagorin_clock_out_$$_$1
    local in_description=Lagorin_Clock_In_$$_$1 out_description=Lagorin_Clock_Out_$$_$1
    local in_fifo=$work_dir/in-$run.fifo out_fifo=$work_dir/out-$run.fifo
    local in_module out_module listener_pid feeder_pid listened=0 table
    # Each makes its FIFO. The source takes from it only while a stream
    # records from it, and the sink fills it only while a stream plays to it.
    load_pipe source "$in_name" "$in_description" "$in_fifo"
    in_module=$loaded_module
    load_pipe sink "$out_name" "$out_description" "$out_fifo"
    out_module=$loaded_module
    start_delaying "$in_name" "$in_description" "$out_name" "$out_description"

    "$CLOCK_SIGNAL" listen "$out_fifo" "$seconds" "$interval" "$(awk -v d="$delay" 'BEGIN { print d + 30 }')" \
        $lossy ${OUTPUT_PIPE_BYTES:+pipe=$OUTPUT_PIPE_BYTES} >"$work_dir/heard-$run" &
    listener_pid=$!
    started_pids+=("$listener_pid")
    "$CLOCK_SIGNAL" feed "$in_fifo" "$ppm" $lossy >"$work_dir/fed-$run" &
    feeder_pid=$!
    started_pids+=("$feeder_pid")
    [ -z "$remote_load" ] ||
        start_remote_requests "$work_dir/answers-$run" "$(awk -v s="$seconds" -v d="$delay" 'BEGIN { printf "%d", s + d + 40 }')"

    case "$outage" in
        stall) hold_up_lagorin ;;
        input) take_away_and_bring_back "$in_module" source "$in_name" "$in_description" "$in_fifo"
               in_module=$loaded_module ;;
        output) take_away_and_bring_back "$out_module" sink "$out_name" "$out_description" "$out_fifo"
                out_module=$loaded_module ;;
    esac
    wait "$listener_pid" || listened=$?
    [ -z "$remote_load" ] || end_process "$remote_client_pid"
    if [ "$delayed_by" = lagorin ]; then
        lagorin_running || fail "lagorin ended while delaying"
        end_process "$lagorin_pid"
    fi
    end_process "$feeder_pid"
    unload_module "$in_module"
    unload_module "$out_module"
    [ "$listened" -eq 0 ] || fail "no marker came out, or the output ended early (listener status $listened)"

    table=$(report "$work_dir/fed-$run" "$work_dir/heard-$run")
    echo "$table" | grep -v '^fault\|^busy'
    fault=$(echo "$table" | awk -F'\t' '$1 == "fault" { print $2 }')
    [ -n "$fault" ] || [ -z "$remote_load" ] || fault=$(remote_requests_fault "$work_dir/answers-$run" "$seconds")
    busy=$(echo "$table" | grep -c '^busy' || true)
    # The stall's stop is counted, on the event log, where someone who was
    # not there can see it.
    if [ "$outage" = stall ] && [ -z "$fault" ] && ! grep -q "Output stopped for" "$program_errors"; then
        fault="the output's stop was not logged"
    fi
}

run_clock_rig() {
    set_up_clock_rig "$@"
    for attempt in $(seq "$attempts"); do
        measure "$attempt"
        [ -z "$fault" ] && exit 0
        echo "attempt $attempt: $fault"
        [ "$busy" -gt 0 ] || [ -n "${EXACT_DELAY:-}" ] || break
    done
    fail "$fault"
}
