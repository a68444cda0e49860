# Shared by the end-to-end scripts and the measuring script: runs the real
# lagorin on the test sound server (scripts/test_env.sh starts it) and on an X
# display of the script's own, so that no window of another test can cover
# lagorin's, take its clicks or spoil its screenshots. Whatever a script
# starts is ended by process id, and whatever it loads into the sound server
# is unloaded, however it ends. What does not need the sound server is in
# tests/common.sh.
#
# The scripts get the programs they drive through the environment:
# LAGORIN, LIST_DEVICES and SIGNAL_PROBE (set by tests.cmake).
# shellcheck shell=bash

set -euo pipefail

# shellcheck source=../common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

work_dir=$(mktemp -d /tmp/lagorin-e2e.XXXXXX)
program_errors=$work_dir/lagorin.err
loaded_modules=()
lagorin_pid=""

cleanup() {
    local module
    end_started
    for module in "${loaded_modules[@]}"; do
        pactl unload-module "$module" 2>/dev/null || true
    done
    # LAGORIN_KEEP_RUNS=FOLDER keeps what a run recorded and logged, for a
    # closer look after the fact.
    if [ -n "${LAGORIN_KEEP_RUNS:-}" ]; then
        mkdir -p "$LAGORIN_KEEP_RUNS" && cp -R "$work_dir"/. "$LAGORIN_KEEP_RUNS"/ || true
    fi
    rm -rf "$work_dir"
}
trap cleanup EXIT

[ -n "${PULSE_SERVER:-}" ] || fail "no PULSE_SERVER: source scripts/test_env.sh and run start_sound_server"
pactl info >/dev/null 2>&1 || fail "the test sound server does not answer"
for tool in "$LAGORIN" "$LIST_DEVICES" "$SIGNAL_PROBE"; do
    [ -x "$tool" ] || fail "$tool is not built"
done
start_display || fail "could not start an X display"

# Whether the server is PipeWire's PulseAudio server rather than PulseAudio:
# some things are done otherwise there.
on_pipewire=""
if pactl info | grep -q '^Server Name: PulseAudio (on PipeWire'; then on_pipewire=1; fi
# A recording stream on PipeWire is handed its sound in lumps of 2 s unless it
# asks for less, and a test that waits for what it records would wait for them.
recording_options=()
[ -z "$on_pipewire" ] || recording_options=(--latency-msec=20)

# device_position capture|playback NAME: the list position lagorin gives the
# device, found by enumerating as lagorin does. Fails unless exactly one
# device has that name.
device_position() {
    local kind=$1 name=$2 positions
    positions=$("$LIST_DEVICES" | awk -F'\t' -v k="$kind" -v n="$name" '$1 == k && $3 == n { print $2 }')
    [ "$(echo "$positions" | grep -c .)" -eq 1 ] || fail "no single $kind device named '$name'"
    echo "$positions"
}

# Loads a 48 kHz float null sink that the cleanup unloads: load_null_sink
# SINK DESCRIPTION. Sets loaded_module to the module's index.
load_null_sink() {
    loaded_module=$(pactl load-module module-null-sink "sink_name=$1" rate=48000 format=float32le channels=2 \
        "sink_properties=device.description=$2") || fail "could not load a null sink"
    loaded_modules+=("$loaded_module")
}

# Loads a 48 kHz float pipe source or sink that the cleanup unloads:
# load_pipe source|sink NAME DESCRIPTION FIFO. Sets loaded_module to the
# module's index.
load_pipe() {
    loaded_module=$(pactl load-module "module-pipe-$1" "$1_name=$2" "file=$4" rate=48000 format=float32le \
        channels=2 "$1_properties=device.description=$3") || fail "could not load a pipe $1"
    loaded_modules+=("$loaded_module")
}

# Unloads module $1 now, so the cleanup leaves it alone.
unload_module() {
    local module kept=()
    pactl unload-module "$1" || fail "could not unload module $1"
    for module in "${loaded_modules[@]}"; do
        [ "$module" = "$1" ] || kept+=("$module")
    done
    loaded_modules=("${kept[@]}")
}

# Starts lagorin with the given arguments and waits for its main window.
# With LAGORIN_EXE set to the Windows build's lagorin.exe (and WINE to Wine's
# loader), that program runs in its place under Wine, whose audio driver
# makes the test server's devices its WASAPI devices.
start_lagorin() {
    if [ -n "${LAGORIN_EXE:-}" ]; then
        "$WINE" "$LAGORIN_EXE" "$@" 2>"$program_errors" &
    else
        "$LAGORIN" "$@" 2>"$program_errors" &
    fi
    lagorin_pid=$!
    started_pids+=("$lagorin_pid")
    main_window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$lagorin_pid" --name '^Lagorin$' | head -1) ||
        fail "lagorin's main window did not appear"
}

# A TCP port that nothing listens on now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# lagorin, as start_delayer starts it, listens for remote requests on a port
# of its own, remote_port.
delay_with_remote_control() {
    remote_port=$(free_port)
    delayer_options=(-remote "$remote_port")
}

# Starts a client that asks lagorin on remote_port for its status and its
# panel in turn, 100 times a second, for $2 seconds; remote_client_pid names
# it. It writes each answer's status to file $1 a line at a time, so that
# every answer before it is ended is there.
start_remote_requests() {
    stdbuf -oL curl -s --rate 100/s -o /dev/null -w '%{http_code}\n' \
        "http://127.0.0.1:$remote_port/{api/status,}?n=[1-$(($2 * 50))]" >"$1" &
    remote_client_pid=$!
    started_pids+=("$remote_client_pid")
}

# What is wrong with the remote requests' answers in file $1, or nothing:
# each must be 200, and they must have come at their pace for at least $2
# seconds.
remote_requests_fault() {
    local answered refused
    answered=$(grep -c '^200$' "$1" || true)
    refused=$(grep -vc '^200$' "$1" || true)
    echo "$answered remote requests answered 200, $refused otherwise" >&2
    if [ "$refused" -gt 0 ]; then
        echo "remote requests were refused: $(grep -v '^200$' "$1" | sort | uniq -c |
            awk '{ printf "%s%d answered %s", separator, $1, $2; separator = ", " }')"
    elif [ "$answered" -lt $(($2 * 100)) ]; then
        echo "only $answered remote requests were answered in $2 s at 100 a second"
    fi
}

# Starts what delays sound from source $3 (capture device $4 in lagorin's
# list) to sink $5 (playback device $6) by $2 seconds; $1 is what:
#   lagorin      lagorin, started on the two devices with -play and the
#                options of the array delayer_options, if set
#   loopback     the server's module-loopback at a latency of that much
#   pw-loopback  PipeWire's own loopback client with a delay line of that much
# The server's loopbacks show what a heard delay exact to the devices'
# buffering looks like: module-loopback holds its latency by the server's own
# account of both devices' buffering. Sets delayer_module to the loopback's
# module, delayer_pid to pw-loopback's process.
start_delayer() {
    local module source=$3
    case $1 in
        lagorin)
            # WASAPI lists the devices in an order of its own: the Windows
            # program is given their names.
            local options=(${delayer_options[@]+"${delayer_options[@]}"} -play)
            if [ -n "${LAGORIN_EXE:-}" ]; then
                start_lagorin -in "$4" -out "$6" -delay "$2" "${options[@]}"
            else
                start_lagorin -in "$(device_position capture "$4")" -out "$(device_position playback "$6")" \
                    -delay "$2" "${options[@]}"
            fi
            wait_until 10 lagorin_records_from "$3" || fail "lagorin did not start recording from $3"
            ;;
        loopback)
            module=$(pactl load-module module-loopback source="$3" sink="$5" \
                latency_msec="$(awk -v d="$2" 'BEGIN { print d * 1000 }')") || fail "could not load a loopback"
            loaded_modules+=("$module")
            delayer_module=$module
            ;;
        pw-loopback)
            [ -n "$on_pipewire" ] || fail "pw-loopback needs PipeWire"
            # PipeWire records a sink's monitor as the sink itself, asked to.
            local capture_props=()
            if [[ $source == *.monitor ]]; then
                source=${source%.monitor}
                capture_props=(--capture-props=stream.capture.sink=true)
            fi
            pw-loopback -C "$source" "${capture_props[@]}" -P "$5" --delay "$2" >/dev/null 2>&1 &
            delayer_pid=$!
            started_pids+=("$delayer_pid")
            wait_until 10 pipewire_port_linked "$5:playback_FL" || fail "pw-loopback did not start playing to $5"
            ;;
        *) fail "no delayer $1" ;;
    esac
}

# Whether PipeWire's input port $1 (NODE:PORT) takes from another port.
pipewire_port_linked() {
    pw-link -l -i | awk -v port="$1" '$1 == port { getline; found = /\|<-/ } END { exit !found }'
}

# Whether lagorin is still alive (a process that ended but was not yet
# reaped counts as ended).
lagorin_running() {
    [ -r "/proc/$lagorin_pid/stat" ] && [ "$(awk '{ print $3 }' "/proc/$lagorin_pid/stat")" != Z ]
}

# lagorin_stream_running sink|source NAME: whether lagorin has a stream on that
# sink or source that is running, not corked.
lagorin_stream_running() {
    local kind=$1 name=$2 number streams heading label
    case $kind in
        sink) streams=sink-inputs heading="Sink Input #" label="Sink:" ;;
        source) streams=source-outputs heading="Source Output #" label="Source:" ;;
    esac
    number=$(pactl list short "${kind}s" | awk -v s="$name" '$2 == s { print $1 }')
    [ -n "$number" ] || return 1
    pactl list "$streams" | awk -v heading="$heading" -v label="$label" -v number="$number" \
        -v pid="$lagorin_pid" '
        index($0, heading) == 1 { on_it = 0; running = 0; ours = 0 }
        $1 == label && $2 == number { on_it = 1 }
        /Corked: no/ { running = 1 }
        $0 ~ "application.process.id = \"" pid "\"" { ours = 1 }
        ours && on_it && running { found = 1 }
        END { exit !found }'
}

lagorin_plays_to() { lagorin_stream_running sink "$1"; }
lagorin_records_from() { lagorin_stream_running source "$1"; }

# How many streams lagorin has on sink $1, running or not.
lagorin_streams_on() {
    local sink_index
    sink_index=$(pactl list short sinks | awk -v s="$1" '$2 == s { print $1 }')
    [ -n "$sink_index" ] || { echo 0; return; }
    pactl list sink-inputs | awk -v sink="$sink_index" -v pid="$lagorin_pid" '
        /^Sink Input #/ { on_sink = 0 }
        $1 == "Sink:" && $2 == sink { on_sink = 1 }
        on_sink && $0 ~ "application.process.id = \"" pid "\"" { n++ }
        END { print n + 0 }'
}

# Records source $1 into file $2 as raw float stereo at 48 kHz, until stop_recording.
start_recording() {
    rm -f "$2"
    parec -d "$1" --format=float32le --rate=48000 --channels=2 --raw ${recording_options[@]+"${recording_options[@]}"} "$2" &
    recorder_pid=$!
    started_pids+=("$recorder_pid")
    # Ready once the server shows the recording stream.
    wait_until 10 recording_stream_exists || fail "the recording did not start"
}

recording_stream_exists() {
    pactl list source-outputs | grep -q "application.process.id = \"$recorder_pid\""
}

stop_recording() {
    kill "$recorder_pid"
    wait "$recorder_pid" 2>/dev/null || true
}

# Ends sink input $1 as the server ends a stream of its own accord. pactl
# cannot; PulseAudio's command line can (pacmd), and on PipeWire, which has
# none, the stream's node is destroyed.
end_sink_input() {
    local said node
    if [ -z "$on_pipewire" ]; then
        if ! said=$(pacmd kill-sink-input "$1" 2>&1) || [ -n "$said" ]; then fail "could not end sink input $1: $said"; fi
        return
    fi
    # The sink input's number is the node's serial; pw-cli takes its id.
    node=$(pactl list sink-inputs | awk -v heading="Sink Input #$1" '
        /^Sink Input #/ { on_it = $0 == heading }
        on_it && $1 == "object.id" { gsub(/"/, "", $3); print $3 }')
    [ -n "$node" ] || fail "no sink input $1 to end"
    if ! said=$(pw-cli destroy "$node" 2>&1) || [ -n "$said" ]; then fail "could not end sink input $1: $said"; fi
}

# Plays a sound file into sink $1 in the background; play_pid names the player.
start_playing_file() {
    paplay -d "$1" "$2" &
    play_pid=$!
    started_pids+=("$play_pid")
}

# Seconds of sound recorded so far in file $1.
recorded_seconds() {
    local bytes
    bytes=$(stat -c %s "$1" 2>/dev/null || echo 0)
    awk -v b="$bytes" 'BEGIN { printf "%.3f", b / 384000 }'
}

# Whether recording $1 holds more than $2 + $3 seconds of sound.
recorded_beyond() {
    awk -v r="$(recorded_seconds "$1")" -v t="$2" -v m="${3:-0}" 'BEGIN { exit !(r > t + m) }'
}

# Field $2 of the first burst in recording $1, in seconds: 2 its onset, 3 its
# end. Empty while nothing has been heard.
first_burst() {
    "$SIGNAL_PROBE" bursts "$1" | awk -F'\t' -v f="$2" 'NR == 1 { print $f }'
}

# Whether recording $1 has held sound for $2 seconds since its first burst.
heard_for_a_while() {
    local onset
    onset=$(first_burst "$1" 2)
    [ -n "$onset" ] && recorded_beyond "$1" "$onset" "$2"
}

# Makes a test sound with sox: make_sound FILE RATE CHANNELS sox-effects...
make_sound() {
    local file=$1 rate=$2 channels=$3
    shift 3
    sox -n -r "$rate" -c "$channels" -e floating-point -b 32 "$file" "$@"
}

# Part of a meter or bar filled with the selection colour, from 0 to 1:
# fill_of IMAGE WIDGET (in_left_meter, fill_bar...).
fill_of() {
    /usr/bin/convert "$1" -crop "$(widget_crop "$2")" +repage -format %c histogram:info:- |
        awk '/#000080/ { bar += $1 } /#FFFFFF/ { empty += $1 }
             END { if (bar + empty == 0) print -1; else printf "%.3f\n", bar / (bar + empty) }'
}

# Whether the lamp of light button $1 (play, skip) is lit.
lamp_lit() {
    local shot="$work_dir/lamp.png"
    screenshot "$shot"
    /usr/bin/convert "$shot" -crop "$(widget_crop "$1")" +repage -format %c histogram:info:- | grep -q '#FFFF00'
}
lamp_out() { ! lamp_lit "$1"; }

# The window of lagorin other than the main window (an alert), if one is shown.
other_window() {
    { xdotool search --onlyvisible --pid "$lagorin_pid" 2>/dev/null || true; } | grep -vx "$main_window" | head -1 || true
}
alert_shown() { [ -n "$(other_window)" ]; }
alert_gone() { [ -z "$(other_window)" ]; }

# lagorin's About window, if one is shown.
about_window() {
    xdotool search --all --onlyvisible --pid "$lagorin_pid" --name '^About Lagorin$' 2>/dev/null | head -1 || true
}

# Seconds from a click on About to its window showing, or "never" within 5 s;
# the window is closed again.
about_opens_after() {
    local started shown="" window
    started=$(date +%s.%N)
    click about
    for _ in $(seq 500); do
        window=$(about_window)
        if [ -n "$window" ]; then
            shown=$(date +%s.%N)
            break
        fi
        sleep 0.01
    done
    [ -n "$shown" ] || { echo never; return; }
    xdotool mousemove --window "$window" 170 220 click 1  # its Close button
    about_gone() { [ -z "$(about_window)" ]; }
    wait_until 5 about_gone || fail "About did not close"
    awk -v a="$started" -v b="$shown" 'BEGIN { printf "%.2f\n", b - a }'
}

# Seconds from the start of recording $1 to the first run of tone $2 (A: the
# delayed 997 Hz tone, B: the skip file's 2500 Hz) at least 0.1 s long that
# starts at or after $3 seconds.
first_run_of() {
    "$SIGNAL_PROBE" tones "$1" 997 2500 |
        awk -F'\t' -v label="$2" -v after="$3" '$2 == label && $3 >= after && $4 - $3 >= 0.1 { print $3; exit }'
}

# Records $1 from now until tone $2 has been heard for a while, for at most
# $3 seconds; prints when it was first heard, in seconds from now.
heard_within() {
    local source=$1 label=$2 seconds=$3 onset="" recording="$work_dir/heard-$RANDOM.raw"
    start_recording "$source" "$recording"
    heard() {
        onset=$(first_run_of "$recording" "$label" 0)
        [ -n "$onset" ] && recorded_beyond "$recording" "$onset" 0.3
    }
    wait_until "$seconds" heard || true
    stop_recording
    echo "${onset:-never}"
}

# Fails unless $1 (a time in seconds, or "never") is at most $2.
expect_within() {
    awk -v t="$1" -v most="$2" 'BEGIN { exit !(t != "never" && t <= most) }' ||
        fail "$3: heard after ${1} s, expected within $2 s"
    echo "$3: heard after $1 s"
}

# Ends lagorin with its Exit button; fails unless it ends, with status 0.
exit_lagorin() {
    local status
    click exit
    wait_until 10 eval '! lagorin_running' || fail "Exit did not end lagorin"
    wait "$lagorin_pid" && status=0 || status=$?
    [ "$status" -eq 0 ] || fail "lagorin ended with status $status"
}

# Closes the alert that lagorin shows with the Return key (its Close button
# is the default). Keys typed go to the focused window.
close_alert() {
    local alert
    alert=$(other_window)
    [ -n "$alert" ] || fail "no alert to close"
    timeout 5 xdotool windowfocus --sync "$alert" || fail "the alert could not be given the focus"
    xdotool key Return
    wait_until 5 alert_gone || fail "the alert did not close on Return"
}
