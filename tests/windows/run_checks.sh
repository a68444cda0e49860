#!/usr/bin/env bash
# Checks the Windows program: builds build-windows/lagorin.exe (or reuses it),
# looks at the executable, then runs it under Wine on a private X display and
# a private PulseAudio server, which Wine's audio driver turns into WASAPI
# devices. What the program draws is read from Wine's font trace, which logs
# every text drawn on the screen.
#
# Prints "windows: skipped: <reason>" when the Windows build or Wine cannot be
# had on this machine, and skips what is left; it ends with the count of
# passed and failed checks and fails if any check failed. The sound's timing
# is measured only with the long runs (section 7): minutes of real time.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1
# The display, clicks on the main window, waiting and ending processes, as the
# end-to-end scripts have them.
# shellcheck source=../common.sh
source tests/common.sh

exe=build-windows/lagorin.exe
work=$root/build-windows/wine-checks
wine=/usr/lib/wine/wine64
# curl and jq ask the remote control and read its answers.
wine_packages=(wine wine64 icoutils xdotool x11-utils imagemagick pulseaudio pulseaudio-utils curl jq)

passed=0
failed=0

# Ends the run early; the checks made before still count.
skip() {
    [ $((passed + failed)) -gt 0 ] && echo "windows: $passed passed, $failed failed"
    echo "windows: skipped: $*"
    [ "$failed" -eq 0 ]
    exit
}

# check DESCRIPTION COMMAND...: one check, passed when the command succeeds.
# A failed one leaves a picture of the screen; the checks after it still run.
check() {
    local description=$1
    shift
    if "$@"; then
        echo "  ok: $description"
        passed=$((passed + 1))
        return
    fi
    echo "  FAILED: $description"
    failed=$((failed + 1))
    [ -n "${DISPLAY:-}" ] && /usr/bin/import -window root "$work/failure-$failed.png" 2>/dev/null &&
        echo "    screen: $work/failure-$failed.png"
}

# --- The build ---------------------------------------------------------------

rm -rf "$work"
mkdir -p build-windows
echo "Windows build (log: build-windows/build.log)"
./build-windows.sh >build-windows/build.log 2>&1
case $? in
0) ;;
2) skip "$(grep 'cannot build for Windows' build-windows/build.log | tail -n 1)" ;;
*)
    tail -n 40 build-windows/build.log
    fail "windows: the Windows build failed"
    ;;
esac
mkdir -p "$work"

scripts/install_packages.sh "${wine_packages[@]}" >"$work/install.log" 2>&1 ||
    skip "the packages ${wine_packages[*]} could not be installed"

# --- The executable ------------------------------------------------------------

echo "Windows executable"

is_windowed_pe32_plus() {
    local headers
    headers=$(x86_64-w64-mingw32-objdump -p "$exe") &&
        grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" &&
        grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"
}
check "PE32+ executable for the Windows GUI subsystem (no console)" is_windowed_pe32_plus

# The icon group as Windows sees it, put back together as an .ico file.
icon_dir=$work/icon
mkdir -p "$icon_dir"
wrestool -x --type=14 --name=1000 -o "$icon_dir/group.ico" "$exe" 2>/dev/null
(cd "$icon_dir" && icotool -x group.ico 2>/dev/null)

icon_group_has_three_sizes() {
    local listing expected
    listing=$(icotool -l "$icon_dir/group.ico" 2>/dev/null | sed 's/--index=[0-9]* //' | sort)
    expected=$(printf '%s\n' \
        "--icon --width=16 --height=16 --bit-depth=8 --palette-size=256" \
        "--icon --width=256 --height=256 --bit-depth=32 --palette-size=0" \
        "--icon --width=32 --height=32 --bit-depth=8 --palette-size=256" | sort)
    [ "$listing" = "$expected" ] &&
        file "$icon_dir/group.ico" | grep -q '256x256 with PNG image data' || {
        echo "    icon group 1000: ${listing:-missing}"
        return 1
    }
}
check "icon group 1000 holds 256 x 256 (PNG, 32-bit), 32 x 32 and 16 x 16 (8-bit)" \
    icon_group_has_three_sizes

# The program goes out with its licence and the full notices of the libraries
# it links statically, each found by its heading.
notices_name_every_library() {
    local notices=build-windows/THIRD-PARTY-NOTICES.txt heading
    cmp -s COPYING build-windows/COPYING.txt || { echo "    COPYING.txt is missing or not COPYING"; return 1; }
    for heading in "FLTK 1.3.11 (COPYING)" "SoundTouch 2.3.2 (COPYING.TXT)" "miniaudio 0.11.21" "cpp-httplib (LICENSE)" \
        "nlohmann/json 3.11.2" "MinGW-w64 runtime and winpthreads"; do
        grep -q "^$heading" "$notices" 2>/dev/null || { echo "    no notice for $heading"; return 1; }
    done
    grep -q 'GNU LIBRARY GENERAL PUBLIC LICENSE\|GNU Library General Public License' "$notices" &&
        grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$notices" &&
        grep -q 'Permission is hereby granted' "$notices"
}
check "COPYING.txt and THIRD-PARTY-NOTICES.txt beside the program, a notice for every library in it" \
    notices_name_every_library

# --- Wine ---------------------------------------------------------------------

[ -x "$wine" ] || skip "$wine is missing after installing Wine"

cleanup() {
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null
    end_started
    stop_test_env
}
export WINEPREFIX=$root/build-windows/wine-prefix
# No installer prompts for Wine's .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
trap cleanup EXIT
start_display || skip "no X display could be started"
start_sound_server || skip "the test sound server could not be started"

# A prefix of its own, made once and kept with the build.
if [ ! -f "$WINEPREFIX/.made" ]; then
    rm -rf "$WINEPREFIX"
    echo "Making a Wine prefix (once; kept in build-windows/wine-prefix/)"
    timeout 180 wineboot -i >"$work/wineboot.log" 2>&1 && timeout 60 wineserver -w ||
        skip "wineboot could not make a Wine prefix (see $work/wineboot.log)"
    touch "$WINEPREFIX/.made"
fi

only_system_libraries() {
    local dll missing=""
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [ -n "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$dll")" ] ||
            missing="$missing $dll"
    done
    [ -z "$missing" ] || {
        echo "    not a Windows system library:$missing"
        return 1
    }
}
check "imports only Windows system libraries" only_system_libraries

# run NAME ARGUMENT...: starts the program under Wine in the background, with
# the texts it draws in $work/NAME.trace and its exit status in NAME.status.
run() {
    local name=$1
    shift
    (
        WINEDEBUG=-all,trace+font timeout 120 "$wine" "$exe" "$@" \
            >"$work/$name.out" 2>"$work/$name.trace"
        echo $? >"$work/$name.status"
    ) &
}

# The texts drawn from line FROM of a trace on (default: all), one a line.
drawn_texts() {
    tail -n +"${2:-1}" "$1" 2>/dev/null |
        sed -n 's/^.*:NtGdiExtTextOutW .*L"\(.*\)", [0-9]*, .*)$/\1/p' | sed 's/\\\\/\\/g'
}

trace_length() {
    wc -l <"$1"
}

# was_drawn TRACE TEXT [FROM]: TEXT was drawn as a whole.
was_drawn() {
    drawn_texts "$1" "${3:-1}" | grep -Fxq -- "$2"
}

not_drawn() {
    ! was_drawn "$@"
}

# exit_status NAME SECONDS: the program's exit status, once it has ended.
exit_status() {
    wait_until "$2" test -s "$work/$1.status" && cat "$work/$1.status" || echo "none (still running)"
}

find_window() {
    timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1
}

# Alt+F4 on a window: Windows' own way to close it, as its close box does.
close_window() {
    xdotool windowfocus "$1" 2>/dev/null
    xdotool key alt+F4
}

sink_inputs_of_clients() {
    pactl list short sink-inputs | grep -c protocol-native
}

source_outputs_of_clients() {
    pactl list short source-outputs | grep -c protocol-native
}

# A click on bare window ground closes an open menu.
read -r ground_x ground_y <<<"${window_ground[0]}"

echo "Under Wine ($(wine --version 2>/dev/null))"

# 1. Start-up: the window, its WASAPI devices, its icon, and closing it.
run start
main_window=$(find_window '^Lagorin$' 30)
check "the main window titled \"Lagorin\" appears" test -n "$main_window"
if [ -n "$main_window" ]; then
    wait_until 20 was_drawn "$work/start.trace" Play

    # Each list's menu shows the test server's devices as "name (WASAPI)". A
    # sink's monitor is a capture device only and a sink a playback device
    # only, so each of these two texts can come from one list alone.
    click input_list
    wait_until 10 was_drawn "$work/start.trace" "Monitor of Lagorin_Input (WASAPI)"
    click "$ground_x" "$ground_y"
    click output_list
    wait_until 10 was_drawn "$work/start.trace" "Lagorin_Output (WASAPI)"
    click "$ground_x" "$ground_y"
    lists_show_wasapi_devices() {
        was_drawn "$work/start.trace" "Monitor of Lagorin_Input (WASAPI)" &&
            was_drawn "$work/start.trace" "Lagorin_Output (WASAPI)" || {
            echo "    drawn: $(drawn_texts "$work/start.trace" | grep -F WASAPI | sort -u | paste -sd '|')"
            return 1
        }
    }
    check "the device lists show the test server's devices as \"%s (WASAPI)\"" \
        lists_show_wasapi_devices

    # The window's icon is the 32 x 32 image of icon group 1000.
    window_icon_is_resource_icon() {
        local expected actual
        expected=$(/usr/bin/convert "$icon_dir"/group_*_32x32x8.png -depth 8 rgba:- 2>/dev/null |
            od -An -tu1 -v -w4 | awk '{ printf "%.0f\n", (($4 * 256 + $1) * 256 + $2) * 256 + $3 }')
        actual=$(xprop -id "$main_window" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON |
            sed 's/^_NET_WM_ICON=//' | tr ',' '\n' | tr -d ' ')
        [ -n "$expected" ] && [ "$actual" = "$(printf '32\n32\n%s' "$expected")" ]
    }
    check "the window's icon is the 32 x 32 image of icon group 1000" window_icon_is_resource_icon

    close_window "$main_window"
fi
status=$(exit_status start 20)
check "closing the main window ends the program with status 0 (got $status)" test "$status" = 0

# 2. A rejected argument: Fl::fatal's message box, then status 1.
run usage -x
box=$(find_window '^Error$' 30)
check "a rejected argument shows a message box titled \"Error\"" test -n "$box"
if [ -n "$box" ]; then
    wait_until 10 was_drawn "$work/usage.trace" " plus standard FLTK options"
    program_path=$(WINEDEBUG=-all timeout 30 "$wine" winepath.exe -w "$root/$exe" 2>/dev/null | tr -d '\r')
    expected_usage="error: unknown option: -x
usage: $program_path [options]
 -h | --help     : print extended help message
 --version : print the version and exit
 -in # : input device
 -out # : output device
 -play # : auto start playing
 -delay # : set delay in seconds (f.e. 1.1)
 -rate # : percent a new delay is reached at while playing (1 to 20, default 5)
 -skipfile <path> : set the skipfile
 -log <path> : append the event log to a file
 -remote [addr:]port : answer the remote panel and API there
 -remote-token <token> : the token remote requests must carry
 -headless : run without a window, driven by -play or -remote
 plus standard FLTK options"
    # The box breaks long lines at spaces, so its lines are compared joined up.
    box_shows_usage() {
        local shown
        shown=$(drawn_texts "$work/usage.trace" |
            sed -n '/^error: unknown option: /,/^ plus standard FLTK options$/p' | tr -d '\n')
        [ "$shown" = "$(tr -d '\n' <<<"$expected_usage")" ] || {
            echo "    box shows: $shown"
            return 1
        }
    }
    check "the box shows the usage text naming the argument" box_shows_usage
    check "no main window is shown meanwhile" test -z "$(xdotool search --onlyvisible --name '^Lagorin$')"
    xdotool windowfocus "$box" 2>/dev/null
    xdotool key Return
fi
status=$(exit_status usage 20)
check "dismissing the box ends the program with status 1 (got $status)" test "$status" = 1

# 3. Play and Stop on the test server's devices, then Mixer.
run play -delay 0.5
main_window=$(find_window '^Lagorin$' 30)
check "the main window appears for Play and Stop" test -n "$main_window"
if [ -n "$main_window" ]; then
    wait_until 20 was_drawn "$work/play.trace" Play
    mark=$(trace_length "$work/play.trace")
    click play
    playing() {
        was_drawn "$work/play.trace" Stop "$mark" &&
            [ "$(source_outputs_of_clients)" -ge 1 ] && [ "$(sink_inputs_of_clients)" -ge 1 ]
    }
    # Capture starts at once, the output once the delay has passed.
    check "Play opens a capture and then a playback stream on the test server" wait_until 15 playing
    click play
    stopped() {
        was_drawn "$work/play.trace" Play "$mark" &&
            [ "$(source_outputs_of_clients)" -eq 0 ] && [ "$(sink_inputs_of_clients)" -eq 0 ]
    }
    check "Stop closes both streams and the button reads Play again" wait_until 15 stopped
    check "Play and Stop raise no alert" not_drawn "$work/play.trace" Close "$mark"

    # Wine has no volume mixer program, so the shell fails and the alert
    # names the Windows mixer.
    mark=$(trace_length "$work/play.trace")
    click mixer
    check "Mixer asks the shell for file://C:/Windows/System32/SndVol.exe" wait_until 15 \
        was_drawn "$work/play.trace" "open file://C:/Windows/System32/SndVol.exe" "$mark"
    xdotool key Escape
    sleep 0.5
    close_window "$main_window"
fi
status=$(exit_status play 20)
check "after Play, Stop and Mixer the window closes with status 0 (got $status)" test "$status" = 0

# 4. No sound server: Wine's audio driver gives no devices; the program
# still starts, answers Play with an alert and closes normally.
PULSE_SERVER=unix:$work/no-server run no-server
main_window=$(find_window '^Lagorin$' 30)
check "without a sound server the main window still appears" test -n "$main_window"
if [ -n "$main_window" ]; then
    wait_until 20 was_drawn "$work/no-server.trace" Play
    mark=$(trace_length "$work/no-server.trace")
    click play
    check "without a sound server Play shows an alert" wait_until 15 \
        was_drawn "$work/no-server.trace" Close "$mark"
    check "... and does not start playing" not_drawn "$work/no-server.trace" Stop "$mark"
    xdotool key Escape
    sleep 0.5
    close_window "$main_window"
fi
status=$(exit_status no-server 20)
check "without a sound server the window closes with status 0 (got $status)" test "$status" = 0

# 5. A skip file whose path is not ASCII: the command line and the file are
# both read as UTF-8, whatever the system's ANSI code page.
skip_file="$work/Übergang ♪.wav"
sox -n -r 44100 -c 1 "$skip_file" synth 5 sine 660 2>/dev/null
skip_path=$(LANG=C.UTF-8 winepath -w "$skip_file" 2>/dev/null)
LANG=C.UTF-8 run skip -skipfile "$skip_path"
main_window=$(find_window '^Lagorin$' 30)
check "the main window appears for a skip file with a non-ASCII path" test -n "$main_window"
if [ -n "$main_window" ]; then
    wait_until 20 was_drawn "$work/skip.trace" Play
    mark=$(trace_length "$work/skip.trace")
    click skip
    skip_plays() { [ "$(sink_inputs_of_clients)" -ge 1 ]; }
    check "Skip plays a file whose path is not ASCII" wait_until 15 skip_plays
    refused() { drawn_texts "$work/skip.trace" "$mark" | grep -q '^Cannot open file'; }
    check "... without \"Cannot open file\"" eval '! refused'
    click skip
    skip_ended() { [ "$(sink_inputs_of_clients)" -eq 0 ]; }
    check "a second Skip ends it" wait_until 15 skip_ended
    close_window "$main_window"
fi
status=$(exit_status skip 20)
check "after the skip the window closes with status 0 (got $status)" test "$status" = 0

# 6. The remote control over loopback TCP, which Wine's sockets carry: the
# status holds what the command line set, and Play asked for over HTTP reaches
# the window (or is refused with the window's reason, should the devices fail).
port_is_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
remote_port=18555
until port_is_free "$remote_port"; do remote_port=$((remote_port + 1)); done

# remote METHOD PATH: the answer's body in $work/remote.json, its status printed.
remote() {
    curl -s -m 15 -X "$1" -o "$work/remote.json" -w '%{http_code}' "http://127.0.0.1:$remote_port$2"
}

# answers STATUS JQ_TEST: the last answer had that status and passes the jq test.
answers() {
    [ "$http_status" = "$1" ] && jq -e "$2" "$work/remote.json" >/dev/null 2>&1
}

shows_answer() {
    echo "    answered $http_status: $(head -c 600 "$work/remote.json" 2>/dev/null)"
    return 1
}

run remote -delay 7 -remote "$remote_port"
main_window=$(find_window '^Lagorin$' 30)
check "the main window appears with -remote $remote_port" test -n "$main_window"
if [ -n "$main_window" ]; then
    wait_until 20 was_drawn "$work/remote.trace" Play
    status_answered() {
        http_status=$(remote GET /api/status)
        [ "$http_status" = 200 ]
    }
    wait_until 20 status_answered
    status_is_as_started() {
        answers 200 'type == "object" and .playing == false and .delay_seconds == 7' || shows_answer
    }
    check "GET /api/status answers {\"playing\": false, \"delay_seconds\": 7.0, ...}" status_is_as_started

    mark=$(trace_length "$work/remote.trace")
    http_status=$(remote POST /api/play)
    play_answered() {
        answers 200 '.done == "started playing" and .status.playing == true' ||
            answers 409 '.error | type == "string"' || shows_answer
    }
    check "POST /api/play answers 200 with \"done\" or 409 with \"error\"" play_answered
    if [ "$http_status" = 200 ]; then
        check "... and the window's button reads Stop" wait_until 15 was_drawn "$work/remote.trace" Stop "$mark"
        http_status=$(remote POST /api/stop)
        stop_answered() { answers 200 '.status.playing == false' || shows_answer; }
        check "POST /api/stop answers 200 with \"playing\": false" stop_answered
    else
        # The refusal's alert.
        xdotool key Escape
        sleep 0.5
    fi
    close_window "$main_window"
fi
status=$(exit_status remote 20)
check "after the remote requests the window closes with status 0 (got $status)" test "$status" = 0

# 7. Timing, with the long runs (./test.sh --long) or on request
# (LAGORIN_WINDOWS_TIMING=1): the end-to-end clock rig (clock_rig.sh) with the
# Windows program in lagorin's place, on pipe cards written and read at 48 kHz
# of wall-clock time. The heard delay at 0.25, 1 and 2.5 s within 5 ms; a tone
# delayed by 2 s for 5 minutes on one clock, and for 150 s with the input card
# 1000 ppm fast and slow, with no break and the delay held within 5 ms.
if [ -n "${LAGORIN_LONG_TESTS:-}${LAGORIN_WINDOWS_TIMING:-}" ]; then
    echo "Timing under Wine"
    tools=$root/${LAGORIN_BUILD_DIR:-build}
    # One run each: clock_drift.sh takes a second attempt itself when the
    # machine was to blame. timed EXACT ARGUMENT...: EXACT is 1 to judge
    # every marker against the delay set (EXACT_DELAY).
    # The output card's FIFO is shrunk to 4 KiB, a few milliseconds, as a
    # real card holds: at Linux's 64 KiB it held about 130 ms, which the
    # sound server reports (the Linux program is heard exact with it) but
    # Wine's WASAPI does not, so the Windows program was heard that much
    # late, and more: Wine's own buffer keeps a backlog that grows with
    # what the sink holds (docs/measurements.md).
    timed() {
        local exact=$1 log=$work/timing-$((passed + failed + 1)).log status=0
        shift
        OUTPUT_PIPE_BYTES=4096 \
        EXACT_DELAY=${exact#0} LAGORIN_EXE="$root/$exe" WINE="$wine" LAGORIN="$tools/lagorin" \
            LIST_DEVICES="$tools/tests/e2e_list_devices" SIGNAL_PROBE="$tools/tests/e2e_signal_probe" \
            CLOCK_SIGNAL="$tools/tests/e2e_clock_signal" LAGORIN_CLOCK_TESTS=1 LAGORIN_LONG_TESTS="" \
            bash tests/end_to_end/clock_drift.sh "$@" >"$log" 2>&1 || status=$?
        grep -E '^heard delay|^attempt|^FAIL' "$log" | sed 's/^/    /'
        [ "$status" -eq 0 ]
    }
    for delay in 0.25 1 2.5; do
        check "heard delay $delay s within 5 ms" timed 1 0 30 "$delay" 5
    done
    check "no break in 5 minutes at 2 s on one clock" timed 0 0 300 2 5
    check "no break in 150 s at 2 s, input 1000 ppm fast" timed 0 +1000 150 2 5
    check "no break in 150 s at 2 s, input 1000 ppm slow" timed 0 -1000 150 2 5
fi

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
