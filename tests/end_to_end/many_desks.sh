#!/usr/bin/env bash
# many_desks.sh SECONDS: the remote control with many desks on it at once,
# headless as on a rack machine. 50 panels poll the status four times a
# second on connections they keep open, and 20 clients each hold half a
# request (many_desks.py); every two seconds a fresh client asks for
# POST /api/skip/start, then another for /api/skip/end. Each fresh request
# must be answered within 0.2 s (1 s in a sanitizer's build, whose slowness
# is not what is tested), and the panels' polls answered, all but one in a
# thousand at most; the client says why any failed.
#
# All the while a steady 997 Hz tone is delayed by a second, and the output
# is recorded: the tone must come through without a break. Each skip mutes
# the delayed tone on purpose while its 0.5 s of 2500 Hz sounds, so the tone
# is judged between the skips as the recording shows them: from a quarter of
# a second after each run of the skip's sound ends to a quarter of a second
# before the next begins (the switch between the two takes well under a
# tenth, skip.sh), each at the pitch it plays at (signal_probe frequency).
# Every skip asked for must be heard, so that none is
# missing from the judging, and the stretches judged must hold a quarter of
# the run at least.
source "$(dirname "$0")/common.sh"

seconds=${1:?usage: many_desks.sh SECONDS}
most_seconds=0.2
[ -z "${LAGORIN_SANITIZE:-}" ] || most_seconds=1

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
port=$(free_port)
sox -n -r 48000 -c 2 "$work_dir/skip.wav" synth 0.5 sine 2500 vol 0.5
# Longer than the run and what comes before it.
make_sound "$work_dir/tone.wav" 48000 2 synth "$((seconds + 10))" sine 997 vol 0.5
# Around each skip's sound, left unjudged.
skip_margin=0.25
env -u DISPLAY "$LAGORIN" -headless -in "$in" -out "$out" -delay 1 -play -remote "$port" \
    -skipfile "$work_dir/skip.wav" 2>"$program_errors" &
lagorin_pid=$!
started_pids+=("$lagorin_pid")
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start: $(cat "$program_errors")"
start_recording lagorin_out.monitor "$work_dir/out.raw"
start_playing_file lagorin_in "$work_dir/tone.wav"
wait_until 10 heard_for_a_while "$work_dir/out.raw" 0.5 || fail "the delayed tone was not heard"

python3 "$(dirname "$0")/many_desks.py" "$port" "$seconds" 50 20 >"$work_dir/desks" ||
    fail "the desks' client failed"
awk -F'\t' -v most="$most_seconds" '
    $1 == "fresh" { n++; if ($3 != 200 || $4 > most) { late++; if (!first) first = $2 " answered " $3 " in " $4 " s" }
                    if ($4 > slowest) slowest = $4 }
    $1 == "panels" { answered = $2; failed = $3 }
    END {
        printf "%d fresh requests, the slowest answered in %.3f s; %d panel polls answered, %d failed\n",
            n, slowest, answered, failed
        if (n == 0) { print "no fresh request was made"; exit 1 }
        if (late) { printf "%d fresh requests were not answered within %s s, the first: %s\n", late, most, first; exit 1 }
        # A poll now and then may meet a kept connection as the server
        # drops it (seen under AddressSanitizer: 1 or 2 in 12000, which the
        # client does not put down to a connection it could ask again on);
        # more than one in a thousand is the server turning panels away.
        if (!answered || failed > answered / 1000) { print "panel polls failed"; exit 1 }
    }' "$work_dir/desks" || fail "the remote control kept desks waiting"
lagorin_running || fail "lagorin ended under the desks' requests"
stop_recording
echo "the clocks at the end: $(curl -s -m 5 "http://127.0.0.1:$port/api/status" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["clock"])' || true)"

# The skips as heard, runs of the skip's sound of 0.1 s and more, one that
# goes on after a short break counted as one; then the stretches between
# them, each "FROM TO" in seconds of the recording.
skips_heard() {
    "$SIGNAL_PROBE" tones "$work_dir/out.raw" 997 2500 | awk -F'\t' '
        $2 == "B" && $4 - $3 >= 0.1 {
            if (n && $3 - end[n] < 0.3) { end[n] = $4; next }
            n++; start[n] = $3; end[n] = $4
        }
        END { for (k = 1; k <= n; k++) print start[k], end[k] }'
}
stretches_between() {
    awk -v from="$1" -v to="$2" -v margin="$skip_margin" '
        NF == 2 { if ($1 - margin - from >= 0.2) print from, $1 - margin; from = $2 + margin }
        END { if (to - from >= 0.2) print from, to }'
}
skips=$(skips_heard)
asked=$(awk -F'\t' '$1 == "fresh" && $2 == "/api/skip/start" && $3 == 200' "$work_dir/desks" | wc -l)
heard=$(echo "$skips" | grep -c . || true)
[ "$heard" -eq "$asked" ] || fail "$asked skips were asked for, $heard heard: $skips"
tone_from=$(awk -v t="$(first_burst "$work_dir/out.raw" 2)" 'BEGIN { print t + 0.05 }')
tone_to=$(awk -v t="$(recorded_seconds "$work_dir/out.raw")" 'BEGIN { print t - 0.1 }')
judged=0
breaks=0
pitches=()
first_break=""
while read -r from to; do
    # At the pitch the stretch plays at: a delay that follows the input's
    # clock plays the tone a little off 997 Hz.
    hz=$("$SIGNAL_PROBE" frequency "$work_dir/out.raw" "$from" "$to" | cut -f2)
    pitches+=("$hz")
    found=$("$SIGNAL_PROBE" breaks "$work_dir/out.raw" "$hz" "$from" "$to")
    n=$(echo "$found" | awk -F'\t' '$1 == "breaks" { print $2 }')
    breaks=$((breaks + n))
    [ "$n" -eq 0 ] || [ -n "$first_break" ] || first_break=$(echo "$found" | awk -F'\t' '$1 == "break" { print $2; exit }')
    judged=$(awk -v j="$judged" -v f="$from" -v t="$to" 'BEGIN { print j + t - f }')
done < <(echo "$skips" | stretches_between "$tone_from" "$tone_to")
echo "the delayed tone judged for $judged s between $heard skips, at $(printf '%s\n' "${pitches[@]}" | sort -n |
    sed -n '1p;$p' | paste -sd- -) Hz: $breaks breaks${first_break:+, the first at $first_break s}"
awk -v j="$judged" -v s="$seconds" 'BEGIN { exit !(j >= s / 4) }' || fail "too little of the tone was judged"
[ "$breaks" -eq 0 ] || fail "the delayed tone broke under the desks' requests"
