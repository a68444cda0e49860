#!/usr/bin/env bash
# The main window as a person sees it: starts the program on a display of its
# own, takes a picture of the window once it is drawn, keeps the picture in the
# working directory and checks what a person would look for in it.
#
# usage: screenshot_test.sh PROGRAM [PICTURE]
# The sound server is whichever the environment names (PULSE_SERVER).
set -euo pipefail

# shellcheck source=../common.sh
source "$(dirname "$0")/../common.sh"

program=$1
picture=${2:-lagorin-window.png}
convert=/usr/bin/convert

work=$(mktemp -d /tmp/lagorin-screenshot.XXXXXX)
program_errors=$work/output
cleanup() {
    end_started
    rm -rf "$work"
}
trap cleanup EXIT

# A display of its own, so that no other test's window lies over this one
# when the picture is taken.
start_display || fail "Xvfb did not start"

"$program" >"$work/output" 2>&1 &
app_pid=$!
started_pids+=("$app_pid")

main_window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Lagorin$' | head -n 1) ||
    fail "no window came up"

# Regions are given as a widget of the main window (main_window_layout.sh),
# alone or followed by DX DY W H: the area that starts DX, DY from its
# top-left corner.

# Gray levels (0 to 255) of the darkest and the lightest pixel in a region.
gray_range() {  # region
    "$convert" "$picture" -crop "$(widget_crop "$@")" +repage -colorspace Gray \
        -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:
}

# How coloured the most coloured pixel of a region is, 0 for pure grays.
saturation() {  # region
    "$convert" "$picture" -crop "$(widget_crop "$@")" +repage -colorspace HSL -channel G -separate \
        -format '%[fx:round(255*maxima)]' info:
}

# Where the label of the Input Device frame is drawn: above the frame.
input_frame_label=(input_frame 0 -17 90 14)

# The colour of one pixel as #RRGGBB.
pixel() {  # x y
    "$convert" "$picture" -crop "1x1+$1+$2" +repage -depth 8 -type TrueColor txt:- |
        awk 'NR == 2 { print $3 }'
}

failures=()
expect() {  # description actual expected
    [ "$2" = "$3" ] || failures+=("$1: got '$2', expected '$3'")
}
# Text is there: dark pixels on a light ground.
expect_text() {  # description region
    local description=$1 range
    shift
    range=$(gray_range "$@")
    local darkest=${range% *} lightest=${range#* }
    [ "$darkest" -lt 100 ] && [ "$lightest" -ge 190 ] ||
        failures+=("$description: no text in $(widget_crop "$@"), gray levels $range")
}
# Nothing is drawn there but a white field.
expect_empty_field() {  # description region
    local description=$1
    shift
    expect "$description ($(widget_crop "$@"))" "$(gray_range "$@")" "255 255"
}

check_picture() {
    failures=()
    expect "picture size" "$("$convert" "$picture" -format '%wx%h' info:)" "$main_window_size"
    # The window's own ground, between the frames.
    local spot x y
    for spot in "${window_ground[@]}"; do
        read -r x y <<<"$spot"
        expect "background at $x,$y" "$(pixel "$x" "$y")" "#C0C0C0"
    done
    expect_text "label Input Device" "${input_frame_label[@]}"
    expect_text "label Delay in seconds" delay_frame 0 -17 120 14
    expect_text "label Output Device" output_frame 0 -17 100 14
    expect_text "label Skip audio file" skip_frame 0 -17 110 14
    expect_text "input Left:" in_left_meter -35 3 32 18
    expect_text "input Right:" in_right_meter -47 3 44 18
    expect_text "output Left:" out_left_meter -35 3 32 18
    expect_text "output Right:" out_right_meter -47 3 44 18
    expect_text "Play" play 10 20 40 20
    expect_text "Skip" skip 10 20 40 20
    expect_text "Browse" browse 20 5 55 15
    expect_text "About..." about 15 5 70 15
    expect_text "Mixer" mixer 25 5 50 15
    expect_text "Exit" exit 25 5 50 15
    # Both lists show their first device, the field the delay of 1.00.
    expect_text "capture device name" input_list 5 5 250 15
    expect_text "playback device name" output_list 5 5 250 15
    expect_text "delay field" delay_field 5 3 70 18
    # Nothing plays yet: the meters and the fill bar are empty, the lamps out.
    # Inside a meter or the bar: clear of its sunken edge.
    expect_empty_field "input left meter" in_left_meter 5 5 600 16
    expect_empty_field "input right meter" in_right_meter 5 5 600 16
    expect_empty_field "fill bar" fill_bar 5 5 640 16
    expect_empty_field "output left meter" out_left_meter 5 5 600 16
    expect_empty_field "output right meter" out_right_meter 5 5 600 16
    # The lower part of the field, where the name is typed; the buttons of
    # the path take its upper part.
    expect_empty_field "skip file field" skip_file_field 5 17 500 12
    expect "colour in the Play button, where a lit lamp is yellow" "$(saturation play)" "0"
    expect "colour in the Skip button" "$(saturation skip)" "0"
}

# The window is mapped before it is drawn: take pictures until one shows the
# ground and the first label, for a bounded time, then look at that one.
read -r ground_x ground_y <<<"${window_ground[0]}"
drawn=no
for attempt in $(seq 60); do
    if screenshot "$picture" 2>"$work/import.log" &&
        [ "$(pixel "$ground_x" "$ground_y")" = "#C0C0C0" ] && [ "$(gray_range "${input_frame_label[@]}")" = "0 192" ]; then
        drawn=yes
        break
    fi
    sleep 0.25
done
[ "$drawn" = yes ] || echo "The window never looked drawn; checking the last picture." >&2
check_picture

if [ ${#failures[@]} -ne 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    echo "The picture is $(pwd)/$picture" >&2
    exit 1
fi
kill -0 "$app_pid" 2>/dev/null || fail "the program ended while it was shown"
echo "The window as shown: $(pwd)/$picture (after $attempt pictures)"
