#!/usr/bin/env bash
# headless.sh: lagorin -headless runs with no display at all, driven by its
# options and the remote control:
#
#   run      -in -out -delay 1 -play -remote PORT with DISPLAY unset: the tone
#            played into the input comes out of the output a second later,
#            the status says it plays, POST /api/skip/start plays the skip file
#            on the output, and SIGTERM ends it with status 0, its streams
#            gone
#   message  a skip file that cannot be opened: POST /api/skip/start is
#            refused, and the message the window would show in a box is the
#            status's "message", with its time
#   refused  -headless with neither -remote nor -play: status 1, and it says
#            why
source "$(dirname "$0")/common.sh"

case_name=${1:?usage: headless.sh run|message|refused}

if [ "$case_name" = refused ]; then
    status=0
    env -u DISPLAY timeout 10 "$LAGORIN" -headless -delay 1 2>"$program_errors" || status=$?
    [ "$status" -eq 1 ] || fail "a headless start with nothing to drive it ended with status $status, not 1"
    grep -q "cannot start headless without -remote or -play" "$program_errors" ||
        fail "the refusal did not say why: $(cat "$program_errors")"
    exit 0
fi
case "$case_name" in run | message) ;; *) fail "no case $case_name" ;; esac

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
port=$(free_port)
make_sound "$work_dir/tone.wav" 48000 2 synth 4 sine 997 vol 0.5
sox -n -r 48000 -c 2 "$work_dir/skip.wav" synth 3 sine 2500 vol 0.5

skip_file=$work_dir/skip.wav
[ "$case_name" = run ] || skip_file=$work_dir/no-such-file.wav
env -u DISPLAY "$LAGORIN" -headless -in "$in" -out "$out" -delay 1 -play -remote "$port" \
    -skipfile "$skip_file" 2>"$program_errors" &
lagorin_pid=$!
started_pids+=("$lagorin_pid")
status_of() { curl -s --max-time 2 "http://127.0.0.1:$port/api/status"; }
fields=$(dirname "$0")/json_fields.py
# answers PATH VALUE...: whether the status has those fields.
answers() { [ -z "$(python3 "$fields" differing "$(status_of)" "$@")" ]; }

# SIGTERM ends it, with status 0, its streams closed and its end logged.
end_with_sigterm() {
    local status=0
    kill -TERM "$lagorin_pid"
    timeout 10 tail --pid="$lagorin_pid" -f /dev/null || fail "SIGTERM did not end lagorin within 10 s"
    wait "$lagorin_pid" || status=$?
    [ "$status" -eq 0 ] || fail "SIGTERM ended lagorin with status $status, not 0"
    grep -q "Headless: ended" "$program_errors" || fail "the end was not logged"
    [ "$(lagorin_streams_on lagorin_out)" -eq 0 ] || fail "lagorin's streams were left after it ended"
}
wait_until 10 lagorin_plays_to lagorin_out || fail "headless, the delayed output did not start: $(cat "$program_errors")"
answers playing true output_started true || fail "the status does not say it plays: $(status_of)"

if [ "$case_name" = message ]; then
    refused=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$port/api/skip/start")
    [ "$refused" = 409 ] || fail "a skip file that cannot be opened was not refused (status $refused)"
    text=$(python3 "$fields" field "$(status_of)" message.text)
    at=$(python3 "$fields" field "$(status_of)" message.at)
    echo "status message at $at: $text"
    [[ $text == *no-such-file.wav* ]] || fail "the status's message is not the refusal's: $(status_of)"
    [[ $at =~ ^\"?20[0-9][0-9]-[01][0-9]-[0-3][0-9]T ]] || fail "the message's time is not a time: $at"
    end_with_sigterm
    exit 0
fi

# The tone goes in once the output's recording runs; it comes out a second
# later. A null sink's monitor tells no more than that, give or take what
# its recording and the player take to start (the heard delay itself is
# measured exactly by the clock rig and the probe).
start_recording lagorin_out.monitor "$work_dir/out.raw"
start_playing_file lagorin_in "$work_dir/tone.wav"
tone_out() { [ -n "$(first_burst "$work_dir/out.raw" 2)" ]; }
wait_until 10 tone_out || fail "the delayed tone never came out"
stop_recording
came_out=$(first_burst "$work_dir/out.raw" 2)
awk -v b="$came_out" 'BEGIN { printf "the tone came out %.3f s into the recording\n", b; exit !(b > 0.9 && b < 4) }' ||
    fail "the tone came out $came_out s into the output's recording, begun before it went in: not delayed by a second"

skip_answer=$(curl -s --max-time 5 -X POST "http://127.0.0.1:$port/api/skip/start")
echo "skip: $skip_answer"
two_streams() { [ "$(lagorin_streams_on lagorin_out)" -eq 2 ]; }
wait_until 5 two_streams || fail "POST /api/skip/start opened no skip stream: $skip_answer"
answers skipping true || fail "the status does not say it skips: $(status_of)"

end_with_sigterm
