#!/usr/bin/env bash
# skip.sh: Skip plays the skip file in place of the delayed sound, which comes
# back when the file ends.
#
#   skip.sh [DELAY]   (default 0.3 s)
#
# At delays of a second and more the output stream buffers up to a second, so
# the switch at either end of the file depends on what it holds being written
# again at once.
#
# The delayed sound is a 997 Hz tone (A); the skip file is 1.5 s of 2500 Hz
# (B) at 44100 Hz mono 16-bit, so it has to be converted to be played. The
# output must go A, then B alone (the delayed tone silenced) for the length of
# the file, then A again.
source "$(dirname "$0")/common.sh"

delay=${1:-0.3}
skip_seconds=1.5

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
make_sound "$work_dir/tone.wav" 48000 2 synth 8 sine 997 vol 0.5 pad 0.3 0
sox -n -r 44100 -c 1 -e signed-integer -b 16 "$work_dir/skip.wav" synth "$skip_seconds" sine 2500 vol 0.5

start_lagorin -in "$in" -out "$out" -delay "$delay" -skipfile "$work_dir/skip.wav" -play
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"

start_recording lagorin_out.monitor "$work_dir/out.raw"
start_playing_file lagorin_in "$work_dir/tone.wav"
# Half a second of the delayed tone before the skip.
wait_until 10 heard_for_a_while "$work_dir/out.raw" 0.5 || fail "the delayed tone was not heard"

click skip
skip_streams() { [ "$(lagorin_streams_on lagorin_out)" -eq 2 ]; }
wait_until 5 skip_streams || fail "Skip opened no second stream on the output"
skip_closed() { [ "$(lagorin_streams_on lagorin_out)" -eq 1 ]; }
wait_until 10 skip_closed || fail "the skip stream was not closed after the file ended"
wait_until 5 lamp_out skip || fail "the Skip button stayed lit after the file ended"
# A second of the delayed tone after the skip.
after_skip=$(recorded_seconds "$work_dir/out.raw")
wait_until 10 recorded_beyond "$work_dir/out.raw" "$after_skip" 1 || fail "the recording stalled"
stop_recording

runs=$("$SIGNAL_PROBE" tones "$work_dir/out.raw" 997 2500)
echo "$runs"
# Runs of 0.1 s and more, in order, a run that goes on after a short break
# counted as one (a busy machine can starve a stream for a moment; breaks are
# no_break.sh's subject). The short runs where the tone and the skip file
# take over from each other must stay short: a tenth of a second in all, and
# two tenths in a sanitizer's build, whose slowness answers the file's end
# later (at 2 s, 0.06 to 0.10 s under ThreadSanitizer, most often 0.08) and
# whose timing is not what is tested there.
most_switching=0.1
[ -z "${LAGORIN_SANITIZE:-}" ] || most_switching=0.2
echo "$runs" | awk -F'\t' -v skip="$skip_seconds" -v most_switching="$most_switching" '
    {
        length_of_run = $4 - $3
        if (length_of_run < 0.1) { pending += length_of_run; next }
        if ($2 != last) {
            if (last == "B" || $2 == "B") switching += pending
            order = order " " $2
            if ($2 == "B") b_start = $3
        }
        if ($2 == "B") b_end = $4
        last = $2
        pending = 0
    }
    END {
        b = b_end - b_start
        printf "long runs:%s; skip file heard alone for %.2f s; switching took %.2f s\n", order, b, switching
        if (order !~ /^ - A B A$/) { print "expected silence, the tone, the skip file alone, the tone again"; exit 1 }
        if (b < skip - 0.1 || b > skip + 0.1) { print "the skip file was not heard alone for its length"; exit 1 }
        if (switching > most_switching) { print "switching between the tone and the skip file took too long"; exit 1 }
    }' || fail "Skip did not replace the delayed tone with the skip file"

# The delayed tone comes back whole: what the stream held when the file ended
# is written again as it was given, with nothing repeated or left out where
# the rewrite meets what follows it. Checked where the stream holds half a
# second; at short delays the rewrite is a few tens of milliseconds, and a
# 25 ms stream on a busy machine can break for reasons of its own.
awk -v d="$delay" 'BEGIN { exit !(d < 1) }' && exit 0
back=$(echo "$runs" | awk -F'\t' '$2 == "A" && $4 - $3 >= 0.1 { from = $3; to = $4 } END { print from, to }')
read -r back_from back_to <<<"$back"
breaks=$("$SIGNAL_PROBE" breaks "$work_dir/out.raw" 997 \
    "$(awk -v t="$back_from" 'BEGIN { print t + 0.05 }')" "$(awk -v t="$back_to" 'BEGIN { print t - 0.05 }')")
echo "$breaks"
[ "$(echo "$breaks" | awk -F'\t' '$1 == "breaks" { print $2 }')" -eq 0 ] ||
    fail "the delayed tone came back with breaks after the skip"
