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
# SECONDS + 1 seconds (default 10 + 1): for lagorin at once, for the servers'
# loopbacks after DELAY + 2 s of silence. A third null sink, the probe, takes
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
if [ -n "${REMOTE_LOAD:-}" ]; then
    [ "$delayer" = lagorin ] || fail "REMOTE_LOAD needs lagorin as the delayer"
    delay_with_remote_control
fi

in_sink=probe_in_$$ in_description=Probe_In_$$
out_sink=probe_out_$$ out_description=Probe_Out_$$
probe=probe_$$
load_null_sink "$probe" "Probe_$$"
if [ -n "$on_pipewire" ]; then
    load_null_sink "$in_sink" "$in_description"
    load_null_sink "$out_sink" "$out_description"
    link_to_probe() {
        pw-link "$1:monitor_FR" "$probe:playback_$2" >/dev/null 2>&1 || true
        pipewire_port_linked "$probe:playback_$2"
    }
    wait_until 5 link_to_probe "$in_sink" FL || fail "could not link the input sink to the probe"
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
    load_remap_sink "$in_sink" "$in_description" aux0,front-left
    load_remap_sink "$out_sink" "$out_description" aux1,front-right
fi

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
    # The server's loopbacks get silence first, for as long as the delay and
    # 2 s more: they bring their latency to the one asked for by dropping or
    # adding sound as they start, which is not what they are here to show.
    # lagorin's signal starts at once, so that the markers come out from its
    # output's first seconds, where a start that is off shows.
    local lead_seconds=0
    [ "$delayer" = lagorin ] || lead_seconds=$(awk -v d="$delay" 'BEGIN { print d + 2 }')
    {
        head -c "$(awk -v l="$lead_seconds" 'BEGIN { printf "%d", l * 48000 * 8 }')" /dev/zero
        cat "$work_dir/signal.raw"
    } | pacat --playback -d "$in_sink" --format=float32le --rate=48000 --channels=2 --raw ||
        fail "could not play the signal into the input sink"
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
    awk -F'\t' -v delay_ms="$(awk -v d="$delay" 'BEGIN { print d * 1000 }')" -v tolerance="$tolerance_ms" \
        -v seconds="$seconds" -v breaks="$breaks" '
        BEGIN { printf "%6s  %s\n", "marker", "heard delay ms" }
        $1 == "offset" {
            printf "%6d  %.3f\n", $2, $4
            if (n++ == 0 || $4 < least) least = $4
            if (n == 1 || $4 > most) most = $4
            if (tolerance != "" && ($4 - delay_ms > tolerance || delay_ms - $4 > tolerance))
                fault = fault sprintf("; marker %d heard %.3f ms after it went in", $2, $4)
        }
        $1 == "garbled" { garbled++ }
        $1 == "unfed" { unfed++ }
        END {
            if (n == 0) { print "FAIL: no marker came through"; exit 1 }
            printf "heard delay %.3f .. %.3f ms (set %s ms) over %d markers; %d garbled, %d never went in; %s in the delayed tone\n",
                least, most, delay_ms, n, garbled, unfed, breaks
            if (tolerance == "") exit 0
            if (n != seconds || garbled || unfed)
                fault = fault sprintf("; %d of %d markers heard, %d garbled, %d never went in", n, seconds, garbled, unfed)
            if (fault != "") { print "FAIL: not every marker within " tolerance " ms of " delay_ms " ms" fault; exit 1 }
        }' "$work_dir/offsets" || return 1
    [ -n "${REMOTE_LOAD:-}" ] && [ -n "$tolerance_ms" ] || return 0
    local answers_fault
    answers_fault=$(remote_requests_fault "$work_dir/answers" "$seconds")
    [ -z "$answers_fault" ] || { echo "FAIL: $answers_fault"; return 1; }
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
done
