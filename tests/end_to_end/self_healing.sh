#!/usr/bin/env bash
# self_healing.sh output|input|skip_ended|suspend: devices that stop without
# being asked, and the delayed programme coming back without a press.
#
#   output      the output sink goes away while delaying and comes back under
#               its name: the delayed tone is heard on it again within 2 s,
#               and the log file asked for (-log) tells of both.
#   input       the same for the input: the tone played into it once it is
#               back is heard within 2 s plus the delay.
#   skip_ended  the sound server ends the skip file's stream mid-file: the
#               delayed tone is heard again within 1 s, Skip goes out, and the
#               next press plays the file again.
#   suspend     the output sink suspended and resumed, repeatedly, while
#               delaying and during a skip: lagorin lives, nothing is closed,
#               and the sound comes back by itself after each resume.
#   twin        two output sinks of one name, lagorin on one of them: its
#               stream ended by the server, the delayed tone is heard on that
#               very sink again within 2 s, and lagorin has nothing on the
#               other.
#   clocks_box  the input card runs 2 % fast, and lagorin shows its box about
#               the clocks; the output goes away and comes back while the box
#               waits for its click: the delayed tone is heard on it again
#               within 2 s all the same.
source "$(dirname "$0")/common.sh"

case_name=$1
delay=0.3
gone_sink=lagorin_back_$$
gone_description=Lagorin_Back_$$

make_sound "$work_dir/tone.wav" 48000 2 synth 60 sine 997 vol 0.5
make_sound "$work_dir/skip.wav" 48000 2 synth 30 sine 2500 vol 0.5

# The sink input lagorin has on sink $1.
lagorin_sink_input_on() {
    local sink_index
    sink_index=$(pactl list short sinks | awk -v s="$1" '$2 == s { print $1 }')
    pactl list sink-inputs | awk -v sink="$sink_index" -v pid="$lagorin_pid" '
        /^Sink Input #/ { id = substr($3, 2); on_sink = 0 }
        $1 == "Sink:" && $2 == sink { on_sink = 1 }
        on_sink && $0 ~ "application.process.id = \"" pid "\"" { print id; exit }'
}

in_monitor=$(device_position capture "Monitor of Lagorin_Input")
output=$(device_position playback "Lagorin_Output")

case $case_name in
output)
    load_null_sink "$gone_sink" "$gone_description"
    gone_module=$loaded_module
    start_lagorin -in "$in_monitor" -out "$(device_position playback "$gone_description")" -delay "$delay" -play \
        -log "$work_dir/night.log"
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 lagorin_plays_to "$gone_sink" || fail "lagorin did not start on the output"

    unload_module "$gone_module"
    sleep 1
    lagorin_running || fail "lagorin ended when its output went away"
    load_null_sink "$gone_sink" "$gone_description"
    onset=$(heard_within "$gone_sink.monitor" A 10)
    expect_within "$onset" 2 "the delayed tone on the returned output"
    # The night's events can be read back from the log file.
    for event in "Play: a delay of $delay s" "Output started" "Output lost: \"$gone_description\"" \
        "Output back after [0-9.]* s: \"$gone_description\""; do
        grep -q "^[-0-9T:.+]* $event" "$work_dir/night.log" || fail "the log file lacks \"$event\": $(cat "$work_dir/night.log")"
    done
    ;;
input)
    load_null_sink "$gone_sink" "$gone_description"
    gone_module=$loaded_module
    start_lagorin -in "$(device_position capture "Monitor of $gone_description")" -out "$output" -delay "$delay" -play
    wait_until 10 lagorin_records_from "$gone_sink.monitor" || fail "lagorin did not start on the input"

    unload_module "$gone_module"
    sleep 1
    lagorin_running || fail "lagorin ended when its input went away"
    load_null_sink "$gone_sink" "$gone_description"
    start_playing_file "$gone_sink" "$work_dir/tone.wav"
    onset=$(heard_within lagorin_out.monitor A 10)
    expect_within "$onset" "$(awk -v d="$delay" 'BEGIN { print 2 + d }')" "the delayed tone from the returned input"
    wait_until 5 lagorin_records_from "$gone_sink.monitor" || fail "lagorin does not record from the returned input"
    ;;
twin)
    twin=Lagorin_Twin_$$
    load_null_sink "${gone_sink}_a" "$twin"
    load_null_sink "${gone_sink}_b" "$twin"
    second=$("$LIST_DEVICES" | awk -F'\t' -v n="$twin" '$1 == "playback" && $3 == n { print $2 }' | sed -n 2p)
    [ -n "$second" ] || fail "the two sinks of one name are not both listed"
    start_lagorin -in "$in_monitor" -out "$second" -delay "$delay" -play
    start_playing_file lagorin_in "$work_dir/tone.wav"
    on_a_twin() { lagorin_plays_to "${gone_sink}_a" || lagorin_plays_to "${gone_sink}_b"; }
    wait_until 10 on_a_twin || fail "lagorin did not start on the second sink of the name"
    chosen=${gone_sink}_b other=${gone_sink}_a
    if lagorin_plays_to "${gone_sink}_a"; then chosen=${gone_sink}_a other=${gone_sink}_b; fi

    end_sink_input "$(lagorin_sink_input_on "$chosen")"
    onset=$(heard_within "$chosen.monitor" A 10)
    expect_within "$onset" 2 "the delayed tone on the sink whose stream was ended"
    [ "$(lagorin_streams_on "$other")" -eq 0 ] || fail "lagorin came back on the other sink of the name"
    ;;
skip_ended)
    start_lagorin -in "$in_monitor" -out "$output" -delay "$delay" -skipfile "$work_dir/skip.wav" -play
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    click skip
    skip_streams() { [ "$(lagorin_streams_on lagorin_out)" -eq 2 ]; }
    wait_until 5 skip_streams || fail "Skip opened no second stream on the output"

    start_recording lagorin_out.monitor "$work_dir/out.raw"
    skip_heard() { [ -n "$(first_run_of "$work_dir/out.raw" B 0)" ]; }
    wait_until 10 skip_heard || fail "the skip file was not heard"
    # The newest of lagorin's streams on the output is the skip file's.
    skip_stream=$(pactl list short sink-inputs | awk '{ print $1 }' | sort -n | tail -1)
    ended_at=$(recorded_seconds "$work_dir/out.raw")
    end_sink_input "$skip_stream"
    wait_until 5 recorded_beyond "$work_dir/out.raw" "$ended_at" 2 || fail "the recording stalled"
    stop_recording
    onset=$(first_run_of "$work_dir/out.raw" A "$ended_at")
    [ -n "$onset" ] || onset=never
    expect_within "$(awk -v o="$onset" -v e="$ended_at" 'BEGIN { if (o == "never") print o; else print o - e }')" 1 \
        "the delayed tone after the skip stream ended"
    wait_until 5 lamp_out skip || fail "the Skip button stayed lit after its stream ended"
    lagorin_running || fail "lagorin ended when its skip stream was ended"

    click skip
    wait_until 5 skip_streams || fail "the next Skip did not play the file again"
    lamp_lit skip || fail "the Skip button is not lit while the file plays again"
    ;;
suspend)
    start_lagorin -in "$in_monitor" -out "$output" -delay "$delay" -skipfile "$work_dir/skip.wav" -play
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    suspend_and_resume() {
        local round
        for round in 1 2 3; do
            pactl suspend-sink lagorin_out 1
            sleep 0.4
            pactl suspend-sink lagorin_out 0
            sleep 0.3
        done
    }

    suspend_and_resume
    lagorin_running || fail "lagorin ended when its output was suspended"
    onset=$(heard_within lagorin_out.monitor A 10)
    expect_within "$onset" 2 "the delayed tone after the resume"

    click skip
    skip_streams() { [ "$(lagorin_streams_on lagorin_out)" -eq 2 ]; }
    wait_until 5 skip_streams || fail "Skip opened no second stream on the output"
    suspend_and_resume
    lagorin_running || fail "lagorin ended when its output was suspended during a skip"
    [ "$(lagorin_streams_on lagorin_out)" -eq 2 ] || fail "a stream was closed by the suspend"
    lamp_lit skip || fail "the skip ended with the suspend"
    onset=$(heard_within lagorin_out.monitor B 10)
    expect_within "$onset" 2 "the skip file after the resume"

    click skip
    wait_until 5 lamp_out skip || fail "Skip did not answer after the suspends"
    onset=$(heard_within lagorin_out.monitor A 10)
    expect_within "$onset" 2 "the delayed tone after the skip"
    ;;
clocks_box)
    fast_source=lagorin_fast_$$
    load_pipe source "$fast_source" "Lagorin_Fast_$$" "$work_dir/fast.fifo"
    load_null_sink "$gone_sink" "$gone_description"
    gone_module=$loaded_module
    start_lagorin -in "$(device_position capture "Lagorin_Fast_$$")" \
        -out "$(device_position playback "$gone_description")" -delay "$delay" -play
    # The clock signal's left channel is the 997 Hz tone.
    "$CLOCK_SIGNAL" feed "$work_dir/fast.fifo" 20000 >/dev/null &
    started_pids+=("$!")
    wait_until 150 alert_shown || fail "no box about the clocks; lagorin logged: $(cat "$program_errors")"
    grep -q "Message: The input and output devices' clocks differ" "$program_errors" ||
        fail "the box is not about the clocks"

    unload_module "$gone_module"
    sleep 1
    load_null_sink "$gone_sink" "$gone_description"
    onset=$(heard_within "$gone_sink.monitor" A 10)
    expect_within "$onset" 2 "the delayed tone on the returned output, the box still waiting"
    alert_shown || fail "the box went away by itself"
    close_alert
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac

alert_gone || fail "an alert appeared"
exit_lagorin
