#!/usr/bin/env bash
# device_gone.sh output|input|skip: a device that goes away while in use.
#
# A null sink of this script's own serves as the output (output), as the input
# through its monitor (input), or as the skip file's device (skip), and is
# unloaded while lagorin uses it. lagorin must neither crash nor hang nor show
# an alert: the meters of the lost device empty while the other device goes
# on, a skip ends by itself, Stop answers, starting again while the device is
# missing shows an alert that Return closes, and once a sink of the same name
# is back, starting again works. Exit still ends the program with status 0.
# (self_healing.sh shows the device taken up again without a press.)
source "$(dirname "$0")/common.sh"

case_name=$1
# Named after this run, so that a sink left over by another run can't be taken for it.
gone_sink=lagorin_gone_$$
gone_description=Lagorin_Gone_$$
load_null_sink "$gone_sink" "$gone_description"

make_sound "$work_dir/tone.wav" 48000 2 synth 20 sine 997 vol 0.5
make_sound "$work_dir/skip.wav" 48000 2 synth 20 sine 2500 vol 0.5

meter_fill() {
    local shot="$work_dir/meter.png"
    screenshot "$shot"
    fill_of "$shot" "$1"
}
in_meter_moves() { awk -v f="$(meter_fill in_left_meter)" 'BEGIN { exit !(f > 0) }'; }
in_meter_empty() { [ "$(meter_fill in_left_meter)" = 0.000 ]; }
out_meter_moves() { awk -v f="$(meter_fill out_left_meter)" 'BEGIN { exit !(f > 0) }'; }
out_meter_empty() { [ "$(meter_fill out_left_meter)" = 0.000 ]; }

unload_gone_sink() {
    unload_module "$loaded_module"
    pactl list short sinks | grep -q "$gone_sink" && fail "the sink did not go away"
    return 0
}

bring_gone_sink_back() {
    load_null_sink "$gone_sink" "$gone_description"
}

in_monitor=$(device_position capture "Monitor of Lagorin_Input")
output=$(device_position playback "Lagorin_Output")
gone_monitor=$(device_position capture "Monitor of $gone_description")
gone_output=$(device_position playback "$gone_description")

case $case_name in
output | input)
    if [ "$case_name" = output ]; then
        start_lagorin -in "$in_monitor" -out "$gone_output" -delay 0.3 -play
        start_playing_file lagorin_in "$work_dir/tone.wav"
        started() { lagorin_plays_to "$gone_sink"; }
        lost_meter_empty() { out_meter_empty; }
        other_meter_moves() { in_meter_moves; }
    else
        start_lagorin -in "$gone_monitor" -out "$output" -delay 0.3 -play
        start_playing_file "$gone_sink" "$work_dir/tone.wav"
        started() { lagorin_records_from "$gone_sink.monitor" && lagorin_plays_to lagorin_out; }
        lost_meter_empty() { in_meter_empty; }
        # The output drains the delay line, then plays silence: its meter
        # falls, but its stream runs on.
        other_meter_moves() { lagorin_plays_to lagorin_out; }
    fi
    wait_until 10 started || fail "lagorin did not start on the devices"
    wait_until 10 in_meter_moves || fail "the input meter did not move"
    wait_until 10 out_meter_moves || fail "the output meter did not move"

    unload_gone_sink
    wait_until 5 lost_meter_empty || fail "the meter of the lost device did not empty"
    other_meter_moves || fail "the other device stopped with the lost one"
    # Time for a late alert or a crash to show.
    sleep 0.5
    lagorin_running || fail "lagorin ended when its device went away"
    alert_gone || fail "an alert appeared when the device went away"

    click play
    wait_until 10 lamp_out play || fail "Stop did not answer after the device went away"
    wait_until 5 in_meter_empty || fail "the input meter was not cleared by Stop"
    out_meter_empty || fail "the output meter was not cleared by Stop"

    alert_gone || fail "an alert was left from before"
    click play
    wait_until 10 alert_shown || fail "Play with the device missing showed no alert"
    close_alert
    wait_until 5 lamp_out play || fail "the Play button stayed lit after the failed start"

    bring_gone_sink_back
    if [ "$case_name" = input ]; then
        start_playing_file "$gone_sink" "$work_dir/tone.wav"
    fi
    click play
    wait_until 10 started || fail "Play did not start again once the device was back"
    wait_until 10 in_meter_moves || fail "the input meter did not move again"
    ;;
skip)
    start_lagorin -in "$in_monitor" -out "$gone_output" -skipfile "$work_dir/skip.wav"
    click skip
    wait_until 10 lagorin_plays_to "$gone_sink" || fail "Skip did not play to the device"

    unload_gone_sink
    # Time for a late alert or a crash to show.
    sleep 0.5
    lagorin_running || fail "lagorin ended when the skip device went away"
    alert_gone || fail "an alert appeared when the skip device went away"

    # The skip ends by itself, as at the end of the file.
    wait_until 5 lamp_out skip || fail "the skip did not end when its device went away"
    alert_gone || fail "an alert appeared when the skip ended"

    click skip
    wait_until 10 alert_shown || fail "Skip with the device missing showed no alert"
    close_alert
    wait_until 5 lamp_out skip || fail "the Skip button stayed lit after the failed start"

    bring_gone_sink_back
    click skip
    wait_until 10 lagorin_plays_to "$gone_sink" || fail "Skip did not play again once the device was back"
    lamp_lit skip || fail "the Skip button is not lit while the file plays"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac

exit_lagorin
