#!/usr/bin/env bash
# no_break.sh: a steady tone comes through the delay whole: no frame lost,
# repeated or replaced by silence, and as long as it went in.
#
# The tone is 997 Hz, whose period is no whole number of frames at 48 kHz, so
# losing or repeating any number of frames up to a second shows as a jump in
# the sine (a 1 kHz sine would hide every multiple of 48 frames, a whole
# device period among them). At a delay of 0.37 s the 4 s tone passes the end
# of the delay line's storage about ten times.
#
# A busy machine can starve a stream of the sound server for a moment, which
# puts a gap into that one run; a run with a fault is therefore taken once
# more with lagorin started afresh, and the test fails when both have one. A
# fault of lagorin's own shows in every run.
source "$(dirname "$0")/common.sh"

delay=0.37
tone_seconds=4
frequency=997
attempts=2

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
make_sound "$work_dir/tone.wav" 48000 2 synth "$tone_seconds" sine "$frequency" vol 0.5 pad 0.3 0.1

# Sets fault to what is wrong with the delayed tone of one run, or to nothing.
run_tone_through() {
    fault=""
    start_lagorin -in "$in" -out "$out" -delay "$delay" -play
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"

    start_recording lagorin_out.monitor "$work_dir/out.raw"
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait "$play_pid"
    # Done once the recording holds the end of the delayed tone and a little after.
    tone_ended() {
        local end
        end=$(first_burst "$work_dir/out.raw" 3)
        [ -n "$end" ] && recorded_beyond "$work_dir/out.raw" "$end" 0.3
    }
    wait_until 10 tone_ended || fail "the delayed tone did not end on the output"
    stop_recording
    kill "$lagorin_pid"
    wait "$lagorin_pid" 2>/dev/null || true

    local bursts onset end breaks
    bursts=$("$SIGNAL_PROBE" bursts "$work_dir/out.raw")
    echo "$bursts"
    if [ "$(echo "$bursts" | grep -c '^burst')" -ne 1 ]; then
        fault="the tone came out in pieces or not at all"
        return
    fi
    read -r onset end < <(echo "$bursts" | awk -F'\t' '{ print $2, $3 }')
    if ! awk -v o="$onset" -v e="$end" -v t="$tone_seconds" 'BEGIN {
            printf "tone out for %.6f s (in for %d s)\n", e - o, t
            exit !((e - o) - t > -0.002 && (e - o) - t < 0.002) }'; then
        fault="the delayed tone does not last as long as the tone that went in"
        return
    fi
    # The steady part: the tone's first and last few milliseconds are its edges.
    breaks=$("$SIGNAL_PROBE" breaks "$work_dir/out.raw" "$frequency" \
        "$(awk -v o="$onset" 'BEGIN { print o + 0.005 }')" "$(awk -v e="$end" 'BEGIN { print e - 0.005 }')")
    echo "$breaks"
    [ "$(echo "$breaks" | awk -F'\t' '$1 == "breaks" { print $2 }')" -eq 0 ] || fault="the delayed tone has breaks"
}

for attempt in $(seq "$attempts"); do
    run_tone_through
    [ -z "$fault" ] && exit 0
    echo "attempt $attempt: $fault"
done
fail "$fault"
