#!/usr/bin/env bash
# press_while_stalled.sh remote|click: Stop is pressed while the sound server
# is stopped (SIGSTOP) under a delay, as an overloaded server or a session
# manager that hangs holds every call. Runs on a server of its own, as
# server_outage.sh does.
#
#   remote  Stop through the remote control (-remote): the request is
#           answered at once, and the status answers within a second
#           throughout
#   click   Stop clicked in the window: About opens within a second
#           throughout
#
# In both, once the server goes on, the Stop has taken effect (the status
# says stopped and lagorin's streams are gone), and Play then delays the
# tone again.
source "$(dirname "$0")/own_server.sh"

case_name=$1
delay=0.3
port=$(free_port)
# A sanitizer's slowness is not what is measured; a window frozen with the
# server would not answer at all.
most=1
[ -z "${LAGORIN_SANITIZE:-}" ] || most=2

make_sound "$work_dir/tone.wav" 48000 2 synth 60 sine 997 vol 0.5

# request METHOD PATH: sets answer to the body and took to the seconds the
# answer took, or fails when none came within 10 s.
request() {
    local started
    started=$(date +%s.%N)
    answer=$(curl -s -m 10 -X "$1" "http://127.0.0.1:$port$2") || fail "$1 $2: no answer within 10 s"
    took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }')
}

status_says() {
    request GET /api/status
    [ -z "$(python3 "$(dirname "$0")/json_fields.py" differing "$answer" "$@")" ]
}

within_most() { awk -v t="$1" -v most="$most" 'BEGIN { exit !(t != "never" && t <= most) }'; }

# Checks three times, a second apart, that lagorin answers: the status, or
# About, within a second.
expect_answers() {
    local check after
    for check in 1 2 3; do
        if [ "$case_name" = remote ]; then
            request GET /api/status
            after=$took
        else
            after=$(about_opens_after)
        fi
        within_most "$after" || fail "lagorin answered after $after s while the server was stopped (check $check)"
        echo "while the server was stopped, lagorin answered after $after s"
        sleep 1
    done
}

no_streams_left() {
    [ "$(lagorin_streams_on lagorin_out)" -eq 0 ] && ! lagorin_records_from lagorin_in.monitor
}

start_lagorin -in "$(device_position capture "Monitor of Lagorin_Input")" \
    -out "$(device_position playback "Lagorin_Output")" -delay "$delay" -remote "$port" -play
start_playing_file lagorin_in "$work_dir/tone.wav"
wait_until 10 lagorin_plays_to lagorin_out || fail "lagorin did not start on the output"
wait_until 10 status_says playing true output_started true || fail "the status did not say playing: $answer"

for pid in "${lagorin_server_pids[@]}"; do kill -STOP "$pid"; done
case $case_name in
remote)
    request POST /api/stop
    within_most "$took" || fail "Stop was answered after $took s while the server was stopped"
    echo "Stop answered after $took s: $answer"
    status_says playing false || fail "the status did not say stopped at once: $answer"
    ;;
click)
    click play
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
expect_answers
lagorin_running || fail "lagorin ended while the server was stopped"
resume_sound_server

wait_until 10 no_streams_left || fail "lagorin's streams were still there after the server went on"
wait_until 10 status_says playing false || fail "the status did not say stopped: $answer"
# Asked at once after the Stop, Play waits for the Stop to be through.
request POST /api/play
wait_until 10 status_says playing true || fail "Play did not start after the server went on: $answer"
onset=$(heard_within lagorin_out.monitor A 15)
expect_within "$onset" 5 "the delayed tone after Play"

alert_gone || fail "an alert appeared"
exit_lagorin
