#!/usr/bin/env bash
# meters.sh: the level meters show the sound while it flows and are cleared by
# Stop. A tone of amplitude 0.5 goes through the delay; a screenshot of the
# window then shows each of the four meters about half filled with the
# selection colour; after Stop, with the tone still playing, all four are
# empty.
source "$(dirname "$0")/common.sh"

in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")
make_sound "$work_dir/tone.wav" 48000 2 synth 6 sine 997 vol 0.5

start_lagorin -in "$in" -out "$out" -delay 0.3 -play
wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
start_playing_file lagorin_in "$work_dir/tone.wav"

meter_fills() {
    local shot="$work_dir/shot.png" meter
    screenshot "$shot"
    for meter in in_left_meter in_right_meter out_left_meter out_right_meter; do
        echo "$meter $(fill_of "$shot" "$meter")"
    done
}

# The delayed tone reaches the output meters a delay after the input meters.
all_moving() { meter_fills | awk '!($2 > 0) { bad = 1 } END { exit bad }'; }
wait_until 10 all_moving || fail "the meters did not move: $(meter_fills | tr '\n' ' ')"
sleep 0.3
fills=$(meter_fills)
echo "while the tone flows: $(echo "$fills" | tr '\n' ' ')"
# Peaks of 0.5 that fall by 0.05 a tick between blocks.
echo "$fills" | awk '!($2 >= 0.3 && $2 <= 0.55) { bad = 1 } END { exit bad }' ||
    fail "a meter does not show a level of about 0.5"

click play
all_empty() { meter_fills | awk '$2 != 0 { bad = 1 } END { exit bad }'; }
wait_until 5 all_empty || fail "the meters were not cleared by Stop: $(meter_fills | tr '\n' ' ')"
sleep 0.5
fills=$(meter_fills)
echo "after Stop: $(echo "$fills" | tr '\n' ' ')"
echo "$fills" | awk '$2 != 0 { bad = 1 } END { exit bad }' || fail "a meter filled again after Stop"
[ "$(lagorin_streams_on lagorin_out)" -eq 0 ] || fail "Stop left a stream on the output"
