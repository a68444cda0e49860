#!/usr/bin/env bash
# on_pipewire.sh SCRIPT|/PROGRAM [ARGUMENTS...]: runs an end-to-end script of
# this folder, or a program given by its full path, on a private PipeWire
# server of its own (scripts/test_env.sh with LAGORIN_SOUND_SERVER=pipewire),
# which it stops when the script ends. Its exit status is the script's. The suite's PulseAudio server, if any, is left
# as it is: the script sees only PipeWire's.
set -euo pipefail
script=${1:?usage: on_pipewire.sh SCRIPT|/PROGRAM [ARGUMENTS...]}
shift
here=$(cd "$(dirname "$0")" && pwd)

unset PULSE_STATE_PATH
export LAGORIN_SOUND_SERVER=pipewire
# shellcheck source=../../scripts/test_env.sh
source "$here/../../scripts/test_env.sh"
trap stop_test_env EXIT
start_sound_server || { echo "could not start the PipeWire test server" >&2; exit 1; }
status=0
case $script in
    /*) "$script" "$@" || status=$? ;;
    *) bash "$here/$script" "$@" || status=$? ;;
esac
exit "$status"
