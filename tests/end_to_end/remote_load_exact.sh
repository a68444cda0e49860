#!/usr/bin/env bash
# remote_load_exact.sh SECONDS: SECONDS of remote requests at 100 a second
# while the clock rig's cards delay a tone by 2 s on one clock (clock_rig.sh,
# REMOTE_LOAD and EXACT_DELAY): every request answered, every marker within
# 5 ms of 2 s, no break.
export EXACT_DELAY=1 REMOTE_LOAD=1
source "$(dirname "$0")/clock_rig.sh"
run_clock_rig 0 "${1:?usage: remote_load_exact.sh SECONDS}" 2 5
