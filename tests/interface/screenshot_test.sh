#!/usr/bin/env bash
# The main window as a person sees it: starts the program on a display of its
# own, takes a picture of the window once it is drawn, keeps the picture in the
# working directory and checks what a person would look for in it.
#
# usage: screenshot_test.sh PROGRAM [PICTURE]
# The sound server is whichever the environment names (PULSE_SERVER).
set -euo pipefail

program=$1
picture=${2:-lagorin-window.png}
convert=/usr/bin/convert
import=/usr/bin/import

work=$(mktemp -d /tmp/lagorin-screenshot.XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A display of its own, so that no other test's window lies over this one
# when the picture is taken. The server picks a free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

"$program" >"$work/output" 2>&1 &
app_pid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Lagorin$' | head -n 1) ||
    fail "no window came up; the program said: $(cat "$work/output")"

# Gray levels (0 to 255) of the darkest and the lightest pixel in a region.
gray_range() {  # x y w h
    "$convert" "$picture" -crop "$3x$4+$1+$2" +repage -colorspace Gray \
        -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:
}

# How coloured the most coloured pixel of a region is, 0 for pure grays.
saturation() {  # x y w h
    "$convert" "$picture" -crop "$3x$4+$1+$2" +repage -colorspace HSL -channel G -separate \
        -format '%[fx:round(255*maxima)]' info:
}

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
expect_text() {  # description x y w h
    local range
    range=$(gray_range "$2" "$3" "$4" "$5")
    local darkest=${range% *} lightest=${range#* }
    [ "$darkest" -lt 100 ] && [ "$lightest" -ge 190 ] ||
        failures+=("$1: no text in ($2,$3 ${4}x$5), gray levels $range")
}
# Nothing is drawn there but a white field.
expect_empty_field() {  # description x y w h
    expect "$1 ($2,$3 ${4}x$5)" "$(gray_range "$2" "$3" "$4" "$5")" "255 255"
}

check_picture() {
    failures=()
    expect "picture size" "$("$convert" "$picture" -format '%wx%h' info:)" "702x531"
    # The window's own ground, between the frames.
    local x y
    for spot in 3,3 350,240 350,455 300,505 690,300; do
        x=${spot%,*} y=${spot#*,}
        expect "background at $spot" "$(pixel "$x" "$y")" "#C0C0C0"
    done
    expect_text "label Input Device" 15 8 90 14
    expect_text "label Delay in seconds" 15 138 120 14
    expect_text "label Output Device" 15 233 100 14
    expect_text "label Skip audio file" 15 363 110 14
    expect_text "input Left:" 30 78 32 18
    expect_text "input Right:" 18 103 44 18
    expect_text "output Left:" 30 303 32 18
    expect_text "output Right:" 18 328 44 18
    expect_text "Play" 25 480 40 20
    expect_text "Skip" 120 480 40 20
    expect_text "Browse" 600 410 55 15
    expect_text "About..." 600 465 70 15
    expect_text "Mixer" 500 500 50 15
    expect_text "Exit" 610 500 50 15
    # Both lists show their first device, the field the delay of 1.00.
    expect_text "capture device name" 30 45 250 15
    expect_text "playback device name" 30 270 250 15
    expect_text "delay field" 600 168 70 18
    # Nothing plays yet: the meters and the fill bar are empty, the lamps out.
    expect_empty_field "input left meter" 70 80 600 16
    expect_empty_field "input right meter" 70 105 600 16
    expect_empty_field "fill bar" 30 200 640 16
    expect_empty_field "output left meter" 70 305 600 16
    expect_empty_field "output right meter" 70 330 600 16
    expect_empty_field "skip file field" 35 412 500 12
    expect "colour in the Play button, where a lit lamp is yellow" "$(saturation 15 460 85 60)" "0"
    expect "colour in the Skip button" "$(saturation 110 460 85 60)" "0"
}

# The window is mapped before it is drawn: take pictures until one shows the
# ground and the first label, for a bounded time, then look at that one.
drawn=no
for attempt in $(seq 60); do
    if "$import" -window "$window" "$picture" 2>"$work/import.log" &&
        [ "$(pixel 3 3)" = "#C0C0C0" ] && [ "$(gray_range 15 8 90 14)" = "0 192" ]; then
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
