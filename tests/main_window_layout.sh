# Where the main window's widgets stand, as app/main_window.cpp places them in
# its 702 x 531 window: x, y, width and height in window coordinates, the same
# under X and under Wine. Sourced by the scripts that click on the window or
# look at pictures of it, so that a change of layout is made here once.
# shellcheck shell=bash

main_window_size=702x531

declare -gA widget_box=(
    # The frames; each one's label stands above its top-left corner.
    [input_frame]="15 25 670 110"
    [delay_frame]="15 155 670 75"
    [output_frame]="15 250 670 110"
    [skip_frame]="15 380 670 70"

    [input_list]="25 40 650 25"
    [in_left_meter]="65 75 610 25"
    [in_right_meter]="65 100 610 25"
    [delay_slider]="25 165 565 25"
    [delay_field]="595 165 80 25"
    [fill_bar]="25 195 650 25"
    [output_list]="25 265 650 25"
    [out_left_meter]="65 300 610 25"
    [out_right_meter]="65 325 610 25"
    [skip_file_field]="30 395 540 35"
    [browse]="580 405 95 25"
    # Light buttons: their lamp, yellow when lit, is drawn inside them.
    [play]="15 460 85 60"
    [skip]="110 460 85 60"
    [about]="585 460 100 25"
    [mixer]="475 495 100 25"
    [exit]="585 495 100 25"
)

# Points of bare window ground, between the frames and the buttons: "x y".
window_ground=("690 8" "3 3" "350 240" "350 455" "300 505" "690 300")

# widget_area NAME [DX DY W H]: "x y w h" of the widget, or of the W x H area
# that starts DX, DY from the widget's top-left corner.
widget_area() {
    local x y w h
    read -r x y w h <<<"${widget_box[$1]:?no widget named $1}"
    if [ $# -eq 5 ]; then
        echo "$((x + $2)) $((y + $3)) $4 $5"
    else
        echo "$x $y $w $h"
    fi
}

# widget_centre NAME: "x y" of the middle of the widget, where a click lands.
widget_centre() {
    local x y w h
    read -r x y w h <<<"${widget_box[$1]:?no widget named $1}"
    echo "$((x + w / 2)) $((y + h / 2))"
}

# widget_crop NAME [DX DY W H]: the same area as an ImageMagick crop, WxH+X+Y.
widget_crop() {
    local x y w h
    read -r x y w h <<<"$(widget_area "$@")"
    echo "${w}x$h+$x+$y"
}
