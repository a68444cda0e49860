# Sourced by test.sh, the measuring script and the test scripts: a private X
# display and a private PulseAudio server for the tests, and a way to stop both.
# shellcheck shell=bash

# Kept when sourced again: a script that has started the sound server may
# source this file a second time through another file.
lagorin_env_dir=${lagorin_env_dir:-}
lagorin_xvfb_pid=${lagorin_xvfb_pid:-}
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
start_sound_server() {
    lagorin_env_dir=$(mktemp -d /tmp/lagorin-test.XXXXXX)
    export PULSE_RUNTIME_PATH="$lagorin_env_dir/pulse"
    export PULSE_STATE_PATH="$lagorin_env_dir/state"
    export PULSE_SERVER="unix:$lagorin_env_dir/pulse/native"
    export PULSE_COOKIE="$lagorin_env_dir/cookie"
    export HOME_BEFORE_TESTS="$HOME"
    mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
    local long_name
    long_name=$(printf 'L%.0s' $(seq 250))
    local sink="rate=48000 format=float32le channels=2"
    # No shared memory: every client talks over the socket, which keeps the
    # server clear of the memfd trouble some clients run into.
    # The pid file and the command-line socket, both in the private runtime
    # folder, let pacmd reach this server: tests end streams with it
    # (kill-sink-input), which pactl cannot do.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=yes --disable-shm=yes \
        --log-target=file:"$lagorin_env_dir/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$lagorin_env_dir/pulse/native" \
        -L "module-cli-protocol-unix" \
        -L "module-null-sink sink_name=lagorin_in $sink sink_properties=device.description=Lagorin_Input" \
        -L "module-null-sink sink_name=lagorin_out $sink sink_properties=device.description=Lagorin_Output" \
        -L "module-null-sink sink_name=odd_slash $sink sink_properties=device.description=Studio/Desk" \
        -L "module-null-sink sink_name=odd_underscore $sink sink_properties=device.description=_Booth" \
        -L "module-null-sink sink_name=odd_percent $sink sink_properties=device.description=%s%n" \
        -L "module-null-sink sink_name=odd_long $sink sink_properties=device.description=$long_name" \
        -L "module-null-sink sink_name=twin_a $sink sink_properties=device.description=Twin" \
        -L "module-null-sink sink_name=twin_b $sink sink_properties=device.description=Twin" \
        -L "module-combine-sink sink_name=both slaves=lagorin_in,lagorin_out $sink sink_properties=device.description=Lagorin_Both" \
        >/dev/null 2>&1 &
    lagorin_pulse_pid=$!
    local tries
    for tries in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Could not start the test sound server; its log:" >&2
    cat "$lagorin_env_dir/pulse.log" >&2
    return 1
}

stop_test_env() {
    # Either may have been ended already; under set -e a failed kill must not
    # end the clean-up before the folder is gone.
    if [ -n "${lagorin_pulse_pid:-}" ]; then kill "$lagorin_pulse_pid" 2>/dev/null || true; fi
    stop_display
    wait 2>/dev/null || true
    if [ -n "$lagorin_env_dir" ]; then rm -rf "$lagorin_env_dir"; fi
    return 0
}
