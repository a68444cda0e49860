# own_server.sh: sourced by the tests that stop or kill the sound server, so
# that they do it to a server of their own (PulseAudio, or PipeWire's with
# LAGORIN_SOUND_SERVER=pipewire), which is resumed and ended with the test.
unset PULSE_STATE_PATH
# shellcheck source=../../scripts/test_env.sh
source "$(dirname "$0")/../../scripts/test_env.sh"
start_sound_server || { echo "could not start a sound server for the test" >&2; exit 1; }
trap stop_test_env EXIT
source "$(dirname "$0")/common.sh"
# A server left stopped would hold up the clean-up's requests.
resume_sound_server() {
    local pid
    for pid in "${lagorin_server_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
}
trap 'resume_sound_server; cleanup; stop_test_env' EXIT
