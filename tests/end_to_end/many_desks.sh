#!/usr/bin/env bash
# many_desks.sh SECONDS: the remote control with many desks on it at once,
# headless as on a rack machine. 50 panels poll the status four times a
# second on connections they keep open, and 20 clients each hold half a
# request (many_desks.py); every two seconds a fresh client asks for
# POST /api/skip/start, then another for /api/skip/end. Each fresh request
# must be answered within 0.2 s (1 s in a sanitizer's build, whose slowness
# is not what is tested), and the panels' polls answered, all but one in a
# thousand at most; the client says why any failed.
source "$(dirname "$0")/common.sh"

seconds=${1:?usage: many_desks.sh SECONDS}
most_seconds=0.2
[ -z "${LAGORIN_SANITIZE:-}" ] || most_seconds=1

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
port=$(free_port)
sox -n -r 48000 -c 2 "$work_dir/skip.wav" synth 0.5 sine 2500 vol 0.5
env -u DISPLAY "$LAGORIN" -headless -in "$in" -out "$out" -delay 1 -play -remote "$port" \
    -skipfile "$work_dir/skip.wav" 2>"$program_errors" &
lagorin_pid=$!
started_pids+=("$lagorin_pid")
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start: $(cat "$program_errors")"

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
