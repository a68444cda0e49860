#!/usr/bin/env bash
# server_outage.sh restart|stall: the sound server itself fails while lagorin
# delays. Runs on a server of its own, PulseAudio or PipeWire as
# LAGORIN_SOUND_SERVER says (scripts/test_env.sh), which it kills and stops;
# the suite's server, if any, is left as it is.
#
#   restart  the server is killed and started again with the same devices,
#            twice within a minute: each time the delayed tone is heard on
#            the output again within 5 s plus the delay after the server is
#            back, with no press.
#   stall    the server is stopped (SIGSTOP) for 5 s: the window answers
#            clicks throughout (About opens within half a second), and once
#            the server goes on the delayed tone comes back by itself.
#   stall_missing
#            the same while the output is missing, so that lagorin looks for
#            it all the while; it comes back once the server goes on and the
#            output is there again.
source "$(dirname "$0")/own_server.sh"

case_name=$1
delay=0.3

make_sound "$work_dir/tone.wav" 48000 2 synth 60 sine 997 vol 0.5

# Delays the tone from Lagorin_Input to the output sink $1 (described $2).
start_delaying() {
    start_lagorin -in "$(device_position capture "Monitor of Lagorin_Input")" \
        -out "$(device_position playback "$2")" -delay "$delay" -play
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 lagorin_plays_to "$1" || fail "lagorin did not start on the output"
}

# Stops the server for 5 s and clicks About three times meanwhile: each time
# it must open within half a second.
expect_answers_while_stopped() {
    local stopped_at most=0.5 after check
    for pid in "${lagorin_server_pids[@]}"; do kill -STOP "$pid"; done
    stopped_at=$(date +%s.%N)
    # A sanitizer's slowness is not what is measured; a window frozen with
    # the server would not answer at all.
    [ -z "${LAGORIN_SANITIZE:-}" ] || most=2
    for check in 1 2 3; do
        after=$(about_opens_after)
        awk -v t="$after" -v most="$most" 'BEGIN { exit !(t != "never" && t <= most) }' ||
            fail "About opened after $after s while the server was stopped (check $check)"
        echo "while the server was stopped, About opened after $after s"
        sleep 1
    done
    sleep "$(awk -v s="$stopped_at" -v now="$(date +%s.%N)" 'BEGIN { r = 5 - (now - s); print (r > 0 ? r : 0) }')"
    resume_sound_server
    lagorin_running || fail "lagorin ended while the server was stopped"
}

case $case_name in
restart)
    start_delaying lagorin_out Lagorin_Output
    for round in 1 2; do
        kill_sound_server
        sleep 1
        lagorin_running || fail "lagorin ended when the sound server was killed (round $round)"
        restart_sound_server || fail "the sound server did not start again"
        # The player went with the server.
        start_playing_file lagorin_in "$work_dir/tone.wav"
        onset=$(heard_within lagorin_out.monitor A 15)
        expect_within "$onset" "$(awk -v d="$delay" 'BEGIN { print 5 + d }')" \
            "the delayed tone after the server's restart (round $round)"
    done
    ;;
stall)
    start_delaying lagorin_out Lagorin_Output
    expect_answers_while_stopped
    onset=$(heard_within lagorin_out.monitor A 15)
    expect_within "$onset" 5 "the delayed tone after the server went on"
    ;;
stall_missing)
    load_null_sink lagorin_gone Lagorin_Gone
    start_delaying lagorin_gone Lagorin_Gone
    unload_module "$loaded_module"
    sleep 1
    expect_answers_while_stopped
    load_null_sink lagorin_gone Lagorin_Gone
    onset=$(heard_within lagorin_gone.monitor A 15)
    expect_within "$onset" 5 "the delayed tone on the output back after the server went on"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac

alert_gone || fail "an alert appeared"
exit_lagorin
