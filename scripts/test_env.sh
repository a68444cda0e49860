# Sourced by test.sh, the measuring script and the test scripts: a private X
# display and a private sound server for the tests, and a way to stop both.
# The sound server is PulseAudio, or PipeWire with its PulseAudio server when
# LAGORIN_SOUND_SERVER=pipewire: what most Linux desktops run today. Either
# way the tests reach it through PULSE_SERVER.
# shellcheck shell=bash

# Kept when sourced again: a script that has started the sound server may
# source this file a second time through another file.
lagorin_env_dir=${lagorin_env_dir:-}
lagorin_xvfb_pid=${lagorin_xvfb_pid:-}
lagorin_server_pids=(${lagorin_server_pids[@]+"${lagorin_server_pids[@]}"})
lagorin_bus_pid=${lagorin_bus_pid:-}
lagorin_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Starts the tests' X server (scripts/xvfb.sh) on the display number it picks,
# and points DISPLAY at it; lagorin_xvfb_pid names the server. Fails when the
# server has not given its number within 20 s.
start_display() {
    local channel number=""
    channel=$(mktemp -d /tmp/lagorin-display.XXXXXX) || return 1
    mkfifo "$channel/number"
    # The server writes its number on descriptor 3 once it takes connections;
    # should it end first, the read sees the end of the pipe at once.
    bash "$lagorin_scripts_dir/xvfb.sh" 3 3>"$channel/number" &
    lagorin_xvfb_pid=$!
    read -r -t 20 number <"$channel/number" || true
    rm -rf "$channel"
    if [ -z "$number" ]; then
        stop_display
        echo "Could not start Xvfb" >&2
        return 1
    fi
    export DISPLAY=":$number"
}

stop_display() {
    [ -n "$lagorin_xvfb_pid" ] || return 0
    kill "$lagorin_xvfb_pid" 2>/dev/null || true
    wait "$lagorin_xvfb_pid" 2>/dev/null || true
    lagorin_xvfb_pid=""
}

# Null sinks at 48 kHz float. A null sink's monitor is a capture device, so
# "lagorin_in" is what the program captures from and "lagorin_out" is where it
# plays; "both" plays to the two at once. The odd names are devices as a sound
# server can name them.
test_sinks=(
    "lagorin_in Lagorin_Input"
    "lagorin_out Lagorin_Output"
    "odd_slash Studio/Desk"
    "odd_underscore _Booth"
    "odd_percent %s%n"
    "odd_long $(printf 'L%.0s' $(seq 250))"
    "twin_a Twin"
    "twin_b Twin"
)
test_sink_format="rate=48000 format=float32le channels=2"

start_sound_server() {
    lagorin_env_dir=$(mktemp -d /tmp/lagorin-test.XXXXXX)
    export HOME_BEFORE_TESTS="$HOME"
    case "${LAGORIN_SOUND_SERVER:-pulseaudio}" in
        pulseaudio) start_pulseaudio ;;
        pipewire) start_pipewire ;;
        *) echo "LAGORIN_SOUND_SERVER is pulseaudio or pipewire" >&2; return 1 ;;
    esac
}

# Kills the sound server's processes at once, as a crash would, and waits
# until they are gone. The session bus stays.
kill_sound_server() {
    local pid
    for pid in "${lagorin_server_pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for pid in "${lagorin_server_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    lagorin_server_pids=()
}

# Starts the sound server again in the same folder, with the same devices,
# after kill_sound_server: to its clients, the same server restarted.
restart_sound_server() {
    case "${LAGORIN_SOUND_SERVER:-pulseaudio}" in
        pulseaudio) start_pulseaudio ;;
        pipewire) start_pipewire_servers ;;
    esac
}

start_pulseaudio() {
    export PULSE_RUNTIME_PATH="$lagorin_env_dir/pulse"
    export PULSE_STATE_PATH="$lagorin_env_dir/state"
    export PULSE_SERVER="unix:$lagorin_env_dir/pulse/native"
    export PULSE_COOKIE="$lagorin_env_dir/cookie"
    mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    local sinks=() entry
    for entry in "${test_sinks[@]}"; do
        sinks+=(-L "module-null-sink sink_name=${entry%% *} $test_sink_format sink_properties=device.description=${entry#* }")
    done
    # No shared memory: every client talks over the socket, which keeps the
    # server clear of the memfd trouble some clients run into.
    # The pid file and the command-line socket, both in the private runtime
    # folder, let pacmd reach this server: tests end streams with it
    # (kill-sink-input), which pactl cannot do.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=yes --disable-shm=yes \
        --log-target=file:"$lagorin_env_dir/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$lagorin_env_dir/pulse/native" \
        -L "module-cli-protocol-unix" \
        "${sinks[@]}" \
        -L "module-combine-sink sink_name=both slaves=lagorin_in,lagorin_out $test_sink_format sink_properties=device.description=Lagorin_Both" \
        >/dev/null 2>&1 &
    lagorin_server_pids+=($!)
    wait_for_pulse_server "$lagorin_env_dir/pulse.log"
}

# PipeWire as a desktop runs it, less the hardware: a session bus of its own,
# pipewire, wireplumber to link streams to devices, and pipewire-pulse, all
# in a runtime folder of their own. WirePlumber's device monitors are off: the
# tests use no card of the machine's, and without a login session they only
# complain. The devices are the same null sinks, loaded through pactl.
start_pipewire() {
    local config=$lagorin_env_dir/config entry log=$lagorin_env_dir/pipewire.log
    export XDG_RUNTIME_DIR="$lagorin_env_dir/runtime"
    export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
    export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
    export PULSE_COOKIE="$lagorin_env_dir/cookie"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    mkdir "$PULSE_RUNTIME_PATH"
    mkdir -p "$config/pipewire/pipewire.conf.d" "$config/wireplumber/main.lua.d" \
        "$config/wireplumber/bluetooth.lua.d" "$lagorin_env_dir/state"
    cat >"$config/pipewire/pipewire.conf.d/lagorin-tests.conf" <<'CONF'
context.properties = {
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
CONF
    # Read between the monitors' defaults (50-) and their start (90-).
    printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" \
        "libcamera_monitor.enabled = false" >"$config/wireplumber/main.lua.d/60-lagorin-tests.lua"
    echo "bluez_monitor.enabled = false" >"$config/wireplumber/bluetooth.lua.d/60-lagorin-tests.lua"

    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >>"$log" 2>&1 &
    lagorin_bus_pid=$!
    start_pipewire_servers
}

# PipeWire, its session manager and its PulseAudio server, on the folder and
# the bus start_pipewire made, and the test devices on them.
start_pipewire_servers() {
    local config=$lagorin_env_dir/config entry log=$lagorin_env_dir/pipewire.log
    # The servers' settings and remembered choices stay in the test folder;
    # clients get only the runtime folder and PULSE_SERVER.
    local server_env=(env XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$lagorin_env_dir/state"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus")
    # A killed server leaves its socket behind.
    rm -f "$XDG_RUNTIME_DIR/pipewire-0"
    "${server_env[@]}" pipewire >>"$log" 2>&1 &
    lagorin_server_pids+=($!)
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        sleep 0.1
    done
    "${server_env[@]}" wireplumber >>"$log" 2>&1 &
    lagorin_server_pids+=($!)
    "${server_env[@]}" pipewire-pulse >>"$log" 2>&1 &
    lagorin_server_pids+=($!)
    wait_for_pulse_server "$log" || return 1
    for entry in "${test_sinks[@]}"; do
        # shellcheck disable=SC2086 # the format is three arguments
        pactl load-module module-null-sink "sink_name=${entry%% *}" $test_sink_format \
            "sink_properties=device.description=${entry#* }" >/dev/null || return 1
    done
    # shellcheck disable=SC2086
    pactl load-module module-combine-sink sink_name=both slaves=lagorin_in,lagorin_out $test_sink_format \
        sink_properties=device.description=Lagorin_Both >/dev/null || return 1
}

# Waits up to 10 s for the server behind PULSE_SERVER to answer; shows log $1
# when it does not.
wait_for_pulse_server() {
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Could not start the test sound server; its log:" >&2
    cat "$1" >&2
    return 1
}

stop_test_env() {
    # Either may have been ended already; under set -e a failed kill must not
    # end the clean-up before the folder is gone.
    local i
    # The PulseAudio server first, the session bus last.
    for ((i = ${#lagorin_server_pids[@]} - 1; i >= 0; i--)); do
        kill "${lagorin_server_pids[i]}" 2>/dev/null || true
    done
    lagorin_server_pids=()
    if [ -n "$lagorin_bus_pid" ]; then kill "$lagorin_bus_pid" 2>/dev/null || true; fi
    lagorin_bus_pid=""
    stop_display
    wait 2>/dev/null || true
    if [ -n "$lagorin_env_dir" ]; then rm -rf "$lagorin_env_dir"; fi
    return 0
}
