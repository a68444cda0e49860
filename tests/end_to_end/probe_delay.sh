#!/usr/bin/env bash
# probe_delay.sh DELAYER DELAY [SECONDS [TOLERANCE_MS]]: the delay heard from
# one null sink to another, marker by marker, on either test sound server.
#
#   DELAYER  lagorin       lagorin, from the input sink's monitor to the output sink
#            loopback      the server's module-loopback, at a latency of DELAY
#            pw-loopback   PipeWire's pw-loopback, with a delay of DELAY (PipeWire only)
#
# The clock signal (clock_signal write: a 997 Hz tone on the left, a numbered
# marker every second on the right) is played into the input sink for
# SECONDS + 1 seconds (default 10 + 1), after a silence: 1 s for lagorin on
# PipeWire, DELAY + 2 s otherwise. A third null sink, the probe, takes
# the input sink's markers on its left and the output sink's on its right, so
# that one recording of the probe's monitor holds both, aligned to the frame:
# each marker's heard delay is its offset between the two (clock_signal
# offsets), the delayer's buffering and both sinks' included. Two recordings,
# one of each monitor, would not do: each stream starts and buffers on its
# own, and on PipeWire a null sink's monitor keeps no exact clock.
#
# PipeWire links the monitors' right channels to the probe's inputs (pw-link).
# PulseAudio links no ports: there the input and output sinks are remapping
# sinks on the probe, whose right channels play into the probe's left and
# right, and whose left channels go nowhere.
#
# With INPUT_RELAY=1 (PipeWire only) the delayer records a relay sink's
# monitor, which the input sink's monitor feeds through port links, in the
# same cycle of the server's graph: the relay can be unloaded and loaded
# again, and the delayer's input go away and come back, while the input
# sink, and the markers the probe takes from it, go on.
#
# With OUTAGE=input the input sink itself goes away, as a USB card does:
# OUTAGE_AFTER markers into the signal (default the delay and 4 more, 7 for
# lagorin on PipeWire, whose signal starts sooner), the
# sink is unloaded for 2 s and loaded again under the same name, and what the
# probe takes from it is made again (PipeWire's port link, PulseAudio's
# remapping sink). The signal is played in two parts, each to the input sink
# as it then stands; the 2 s of it that fall in the outage are not played:
# those markers are lost, as a card that has gone loses what it is given.
# The markers are judged up to the outage, and from 1 s after the first one
# heard after the gap in their numbers (SETTLED_AFTER_RETURN seconds, where
# given) to the last (the breaks, and markers garbled in between, are no
# fault). Those the delayer plays out while the
# input sink is away are not judged, and may be lost: the servers' loopbacks
# play them early once their capture has gone (by a quantum, 42.7 ms, on
# PipeWire, and by 65 ms on PulseAudio), or drop them. A server's loopback that does not follow its source
# back is made again on the returned sink, and is then judged as lagorin is:
# PulseAudio moves module-loopback's capture to another source when its
# source goes, and leaves it there; PipeWire's module-loopback and
# pw-loopback follow the sink back by themselves.
#
# With LINK_AFTER=SECONDS (PipeWire only), the probe's link to the returned
# input sink is made that long after the sink is loaded, after lagorin has
# found it: the sink, till then under a driver of its own, then falls in with
# the probe's graph while lagorin records from it, and its timing moves by a
# part of the server's quantum, as a card's does when its graph is made
# anew.
#
# With AGAINST_FIRST=1 the markers are judged against the delay heard at the
# first marker rather than against DELAY: on PulseAudio's null sinks
# lagorin's heard delay is not the one set (1.9 s at 2 s, whose timing the
# server reports ahead of the sound), but the delay heard after an outage
# must be the one heard before it. There the returned remapping sink's
# timing settles over its first seconds, and lagorin follows it for 3 s
# after the make-up: a second after the return the delay was still 80 to
# 110 ms long, or the marker garbled, in 5 of 39 attempts (one of them
# stayed 35 ms long after), and by the third second it was back within a
# few milliseconds in the other 4. SETTLED_AFTER_RETURN=2.5 judges from the
# third marker after the return on; the pipe cards' input return
# (card_return.sh) judges from the first second, exactly.
#
# With REMOTE_LOAD=1 (DELAYER lagorin), lagorin listens for remote requests
# as well (-remote), and a client asks for its status and its panel in turn,
# 100 times a second, from before the signal to the end of the recordings:
# with TOLERANCE_MS, every request must also be answered, as many as the
# markers lasted.
#
# The tone's breaks are counted on a recording of the output sink's monitor,
# from the first marker on. Prints each marker's heard delay, then the least
# and greatest, and the breaks. Fails when no marker came through; with
# TOLERANCE_MS, also unless every marker, all SECONDS of them, was heard
# within TOLERANCE_MS of DELAY, none garbled.
source "$(dirname "$0")/common.sh"

delayer=${1:?usage: probe_delay.sh lagorin|loopback|pw-loopback DELAY [SECONDS [TOLERANCE_MS]]}
delay=${2:?usage: probe_delay.sh lagorin|loopback|pw-loopback DELAY [SECONDS [TOLERANCE_MS]]}
seconds=${3:-10}
tolerance_ms=${4:-}
[ -x "${CLOCK_SIGNAL:-}" ] || fail "${CLOCK_SIGNAL:-CLOCK_SIGNAL} is not built"
server=PulseAudio
[ -z "$on_pipewire" ] || server=PipeWire
echo "delay $delay s by $delayer on $server, $seconds markers${REMOTE_LOAD:+, under remote requests}"
outage=${OUTAGE:-}
# How long the signal waits for, after the recording starts: on PipeWire,
# lagorin's only a second, so that its markers come out from its output's
# first two seconds, where a start that is off shows; the servers'
# loopbacks, and lagorin on PulseAudio's null sinks (whose timing wanders:
# the start is measured on the pipe cards there), the delay and 2 s, past
# their start. By default the input goes once the delayer has played
# steadily for a while: on PipeWire, for lagorin, 3 markers later, once the
# keeper has measured its reference.
lead_seconds=$(awk -v d="$delay" 'BEGIN { print d + 2 }')
outage_markers_after_start=4.5
if [ "$delayer" = lagorin ] && [ -n "$on_pipewire" ]; then
    lead_seconds=1
    outage_markers_after_start=7.5
fi
outage_after=${OUTAGE_AFTER:-$(awk -v d="$delay" -v m="$outage_markers_after_start" 'BEGIN { printf "%d", d + m }')}
outage_seconds=2
case "$outage" in
    "") ;;
    input)
        [ -z "${INPUT_RELAY:-}" ] || fail "OUTAGE=input takes the input sink itself away, not the relay"
        [ "$seconds" -ge $((outage_after + outage_seconds + 5)) ] ||
            fail "OUTAGE=input needs at least $((outage_after + outage_seconds + 5)) markers"
        [ -z "${LINK_AFTER:-}" ] || [ -n "$on_pipewire" ] || fail "LINK_AFTER needs PipeWire"
        echo "the input sink goes away after marker $outage_after for $outage_seconds s"
        ;;
    *) fail "OUTAGE is input" ;;
esac
if [ -n "${REMOTE_LOAD:-}" ]; then
    [ "$delayer" = lagorin ] || fail "REMOTE_LOAD needs lagorin as the delayer"
    delay_with_remote_control
fi

in_sink=probe_in_$$ in_description=Probe_In_$$
out_sink=probe_out_$$ out_description=Probe_Out_$$
probe=probe_$$
load_null_sink "$probe" "Probe_$$"
# Loads the input sink and has the probe take its markers on the left; sets
# in_module to its module.
if [ -n "$on_pipewire" ]; then
    link_to_probe() {
        pw-link "$1:monitor_FR" "$probe:playback_$2" >/dev/null 2>&1 || true
        pipewire_port_linked "$probe:playback_$2"
    }
    load_input_sink() {
        load_null_sink "$in_sink" "$in_description"
        in_module=$loaded_module
        [ -z "${in_loaded_once:-}" ] || sleep "${LINK_AFTER:-0}"
        in_loaded_once=1
        wait_until 5 link_to_probe "$in_sink" FL || fail "could not link the input sink to the probe"
    }
    load_input_sink
    load_null_sink "$out_sink" "$out_description"
    wait_until 5 link_to_probe "$out_sink" FR || fail "could not link the output sink to the probe"
    if [ -n "${INPUT_RELAY:-}" ]; then
        load_null_sink "probe_relay_$$" "Probe_Relay_$$"
        link_relay() {
            pw-link "$in_sink:monitor_FL" "probe_relay_$$:playback_FL" >/dev/null 2>&1 || true
            pw-link "$in_sink:monitor_FR" "probe_relay_$$:playback_FR" >/dev/null 2>&1 || true
            pipewire_port_linked "probe_relay_$$:playback_FL" && pipewire_port_linked "probe_relay_$$:playback_FR"
        }
        wait_until 5 link_relay || fail "could not link the input sink to the relay"
    fi
else
    [ -z "${INPUT_RELAY:-}" ] || fail "INPUT_RELAY needs PipeWire"
    # A channel that the probe does not have (aux0, aux1) is dropped, the
    # remapping sink's stream being kept from mixing it into the others.
    load_remap_sink() {
        loaded_module=$(pactl load-module module-remap-sink "sink_name=$1" "master=$probe" channels=2 \
            channel_map=front-left,front-right "master_channel_map=$3" remix=no \
            "sink_properties=device.description=$2") || fail "could not load a remapping sink"
        loaded_modules+=("$loaded_module")
    }
    load_input_sink() {
        load_remap_sink "$in_sink" "$in_description" aux0,front-left
        in_module=$loaded_module
    }
    load_input_sink
    load_remap_sink "$out_sink" "$out_description" aux1,front-right
fi

# Plays bytes $1 to $2 of the signal (a count of 0 for its end) into the
# input sink, after $3 bytes of silence; returns once they are played.
play_into_input() {
    {
        head -c "$3" /dev/zero
        if [ "$2" -gt 0 ]; then
            dd if="$work_dir/signal.raw" iflag=skip_bytes,count_bytes skip="$1" count=$(($2 - $1)) status=none
        else
            dd if="$work_dir/signal.raw" iflag=skip_bytes skip="$1" status=none
        fi
    } | pacat --playback -d "$in_sink" --format=float32le --rate=48000 --channels=2 --raw ||
        fail "could not play the signal into the input sink"
}

# Whether the delayer's stream records from the input sink's monitor now.
recording_from_input() {
    local source_index
    source_index=$(pactl list short sources | awk -v s="$in_sink.monitor" '$2 == s { print $1 }')
    [ -n "$source_index" ] || return 1
    pactl list short source-outputs | awk -v s="$source_index" '$2 == s { found = 1 } END { exit !found }'
}

# The outage: the input sink unloaded, and loaded again 2 s later. A
# server's loopback is looked at a second after the return: one that no
# longer records from the input sink is made again there (once the old one
# is unloaded, if it is still loaded).
take_input_away_and_bring_back() {
    unload_module "$in_module"
    sleep "$outage_seconds"
    load_input_sink
    echo "the input sink is back"
    [ "$delayer" != lagorin ] || return 0
    sleep 1
    if [ "$delayer" = loopback ] && pactl list short modules | awk -v m="$delayer_module" '$1 == m { found = 1 } END { exit !found }'; then
        if recording_from_input; then
            echo "the loopback followed the input sink back"
            return 0
        fi
        echo "the loopback is still loaded, recording from elsewhere: made again"
        unload_module "$delayer_module"
    elif [ "$delayer" = pw-loopback ] && kill -0 "$delayer_pid" 2>/dev/null && wait_until 2 recording_from_input; then
        echo "pw-loopback followed the input sink back"
        return 0
    else
        echo "the $delayer is gone with the input sink: made again"
        [ "$delayer" != pw-loopback ] || end_process "$delayer_pid"
    fi
    start_delayer "$delayer" "$delay" "$in_sink.monitor" "Monitor of $in_description" "$out_sink" "$out_description"
}

# One measurement: the delayer started afresh, the signal played, the
# markers read. Fails (returns 1) when a marker is out of bounds.
measure() {
    local recorded=$in_sink recorded_description=$in_description
    if [ -n "${INPUT_RELAY:-}" ]; then recorded=probe_relay_$$ recorded_description=Probe_Relay_$$; fi
    start_delayer "$delayer" "$delay" "$recorded.monitor" "Monitor of $recorded_description" "$out_sink" "$out_description"
    "$CLOCK_SIGNAL" write $((seconds + 1)) >"$work_dir/signal.raw"
    # Recordings that take their sound in fifths of a second: nothing waits for
    # what they hold, and a recording that lags on a busy machine loses frames,
    # which would show as breaks in the tone.
    record() {
        rm -f "$2"
        parec -d "$1" --format=float32le --rate=48000 --channels=2 --raw --latency-msec=200 "$2" &
        recorder_pid=$!
        started_pids+=("$recorder_pid")
        wait_until 10 recording_stream_exists || fail "the recording of $1 did not start"
    }
    record "$probe.monitor" "$work_dir/probe.raw"
    probe_recorder=$recorder_pid
    record "$out_sink.monitor" "$work_dir/out.raw"
    [ -z "${REMOTE_LOAD:-}" ] ||
        start_remote_requests "$work_dir/answers" "$(awk -v s="$seconds" -v d="$delay" 'BEGIN { printf "%d", s + 2 * d + 20 }')"
    # Silence first, for lead_seconds: the servers' loopbacks bring their
    # latency to the one asked for by dropping or adding sound as they
    # start, which is not what they are here to show; lagorin's start drops
    # what it captured before it measured the devices' latency (a signal
    # started at once had its first marker cut, or cut in half). With the
    # outage, the first part ends half a second after marker OUTAGE_AFTER,
    # and the second starts half a second before a marker, so that no marker
    # is cut on the way in.
    local silence_bytes second_bytes=384000
    # Whole frames: 2.3 s of bytes, counted in floating point, came out a
    # byte short of a frame, and swapped the signal's channels.
    silence_bytes=$(awk -v l="$lead_seconds" 'BEGIN { printf "%d", int(l * 48000 + 0.5) * 8 }')
    if [ "$outage" = input ]; then
        local outage_from=$(((2 * outage_after + 1) * second_bytes / 2))
        play_into_input 0 "$outage_from" "$silence_bytes"
        take_input_away_and_bring_back
        play_into_input $((outage_from + outage_seconds * second_bytes)) 0 0
    else
        play_into_input 0 0 "$silence_bytes"
    fi
    # The last marker comes out a delay later, give or take what the delayer is off.
    sleep "$(awk -v d="$delay" 'BEGIN { print d + 2 }')"
    stop_recording
    recorder_pid=$probe_recorder
    stop_recording
    [ -z "${REMOTE_LOAD:-}" ] || end_process "$remote_client_pid"

    "$CLOCK_SIGNAL" offsets "$work_dir/probe.raw" >"$work_dir/offsets" || true
    breaks=$("$CLOCK_SIGNAL" listen - $((seconds - 1)) $((seconds - 1)) <"$work_dir/out.raw" | awk -F'\t' '
        $1 == "interval" { breaks += $4; silent += $5; seen = 1 }
        END { if (seen) printf "%d breaks, %.2f ms of silence", breaks, silent; else print "no tone measured" }')
    [ -z "$outage" ] || breaks="$breaks (the outage's among them)"
    judge_markers "$work_dir/offsets" || return 1
    [ -n "${REMOTE_LOAD:-}" ] && [ -n "$tolerance_ms" ] || return 0
    local answers_fault
    answers_fault=$(remote_requests_fault "$work_dir/answers" "$seconds")
    [ -z "$answers_fault" ] || { echo "FAIL: $answers_fault"; return 1; }
}

# Prints each marker's heard delay from the offsets in file $1, and the
# least and greatest; with tolerance_ms, fails (returns 1) unless every
# marker judged was heard within it of the delay, none garbled. Without an
# outage every marker is judged, all SECONDS of them. With one, the markers
# after the gap in their numbers are judged from 1 s (SETTLED_AFTER_RETURN)
# after the first of them on, and must come through to the last, with no other gap; those
# before the gap must be all the ones played before the outage.
judge_markers() {
    awk -F'\t' -v delay_ms="$(awk -v d="$delay" 'BEGIN { print d * 1000 }')" -v tolerance="$tolerance_ms" \
        -v seconds="$seconds" -v breaks="$breaks" -v outage="$outage" -v outage_after="$outage_after" \
        -v against_first="${AGAINST_FIRST:-}" -v settled_after="${SETTLED_AFTER_RETURN:-1}" '
        $1 == "offset" { count++; number[count] = $2; at[count] = $3; heard[count] = $4 }
        $1 == "garbled" && $2 == "right" { garbled_at[++garbled_count] = $3 }
        $1 == "garbled" && $2 == "left" { garbled_in++ }
        $1 == "unfed" { unfed++ }
        function judged_time(t) { return !gap_after || t <= at[last_judged_before] || t >= at[gap_after] + settled_after }
        END {
            gap_after = 0
            for (k = 2; outage && k <= count && !gap_after; k++)
                if (number[k] != number[k - 1] + 1) gap_after = k
            # The markers heard before the input sink was unloaded, half a
            # second after marker OUTAGE_AFTER went in; those played out after
            # it may also be lost (the PulseAudio loopback drops what it holds).
            heard_before_outage = int(outage_after + 0.25 - delay_ms / 1000)
            last_judged_before = 0
            for (k = 1; k < gap_after; k++)
                if (number[k] <= heard_before_outage) last_judged_before = k
            printf "%6s  %s\n", "marker", "heard delay ms"
            judged_against = against_first && count ? heard[1] : delay_ms
            for (k = 1; k <= count; k++) {
                if (!judged_time(at[k])) {
                    printf "%6d  %.3f  (not judged: %s)\n", number[k], heard[k], k < gap_after ? "heard with the input away" : "the return"
                    continue
                }
                printf "%6d  %.3f\n", number[k], heard[k]
                if (n++ == 0 || heard[k] < least) least = heard[k]
                if (n == 1 || heard[k] > most) most = heard[k]
                if (tolerance != "" && (heard[k] - judged_against > tolerance || judged_against - heard[k] > tolerance))
                    fault = fault sprintf("; marker %d heard %.3f ms after it went in", number[k], heard[k])
                # A marker lost is a fault where it would have been judged:
                # the last one lost, a second before this one.
                if (outage && k > 1 && k != gap_after && number[k] != number[k - 1] + 1 && judged_time(at[k] - 0.75))
                    fault = fault sprintf("; markers %d to %d lost after the return", number[k - 1] + 1, number[k] - 1)
            }
            for (i = 1; i <= garbled_count; i++)
                if (judged_time(garbled_at[i])) garbled++
            if (n == 0) { print "FAIL: no marker came through"; exit 1 }
            printf "heard delay %.3f .. %.3f ms (set %s ms) over %d markers; %d garbled, %d never went in; %s in the delayed tone\n",
                least, most, delay_ms, n, garbled + garbled_in, unfed, breaks
            if (outage && gap_after)
                printf "the input went away after marker %d; the sound came back with marker %d, %.3f s into the recording\n",
                    number[gap_after - 1], number[gap_after], at[gap_after]
            if (against_first) printf "judged against the delay heard at the first marker, %.3f ms\n", judged_against
            if (tolerance == "") exit 0
            if (outage) {
                if (!gap_after) fault = fault "; no gap in the markers: the input did not go away"
                else if (number[1] != 1 || number[last_judged_before] < heard_before_outage)
                    fault = fault sprintf("; markers %d to %d heard before the outage, not 1 to %d", number[1],
                        number[last_judged_before], heard_before_outage)
                if (number[count] != seconds) fault = fault sprintf("; the last marker heard is %d, not %d", number[count], seconds)
            } else if (n != seconds) {
                fault = fault sprintf("; %d of %d markers heard", n, seconds)
            }
            if (garbled || garbled_in || unfed)
                fault = fault sprintf("; %d garbled, %d never went in", garbled + garbled_in, unfed)
            if (fault != "") { print "FAIL: not every marker within " tolerance " ms of " judged_against " ms" fault; exit 1 }
        }' "$1"
}

# lagorin's start measures the devices' latency at the mercy of what else
# the machine runs, as on the pipe cards (heard_delay.sh): a run out of
# bounds is taken once more with lagorin started afresh.
attempts=1
[ "$delayer" != lagorin ] || attempts=2
for attempt in $(seq "$attempts"); do
    measure && exit 0
    [ "$attempt" -lt "$attempts" ] || exit 1
    echo "attempt $attempt out of bounds; once more with $delayer started afresh"
    end_process "$lagorin_pid"
    # Kept for LAGORIN_KEEP_RUNS: the next attempt's lagorin writes its own.
    mv "$program_errors" "$work_dir/lagorin-attempt-$attempt.err"
    mv "$work_dir/offsets" "$work_dir/offsets-attempt-$attempt"
done
