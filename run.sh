#!/usr/bin/env bash
# Sets up, builds into build/ and starts Lagorin with the given options.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
exec build/lagorin "$@"
