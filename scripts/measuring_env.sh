# Sourced by the measuring scripts from the project's root: builds the
# program, starts a private sound server and the end-to-end tests' helpers
# (tests/end_to_end/common.sh, which starts the program's display), and stops
# them all on exit.
# shellcheck shell=bash
scripts/setup.sh >/dev/null
# shellcheck source=scripts/test_env.sh
source scripts/test_env.sh
start_sound_server
export LAGORIN=$PWD/build/lagorin
export LIST_DEVICES=$PWD/build/tests/e2e_list_devices
export SIGNAL_PROBE=$PWD/build/tests/e2e_signal_probe
# shellcheck source=tests/end_to_end/common.sh
source tests/end_to_end/common.sh
trap 'cleanup; stop_test_env' EXIT
