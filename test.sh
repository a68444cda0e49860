#!/usr/bin/env bash
# Sets up, builds into build/ and runs every test through CTest, on a private
# X display and a private sound server that it starts and stops.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
# shellcheck source=scripts/test_env.sh
source scripts/test_env.sh
trap stop_test_env EXIT
start_display
start_sound_server
ctest --test-dir "${LAGORIN_BUILD_DIR:-build}" --output-on-failure -j 2 "$@"
