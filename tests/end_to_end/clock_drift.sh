#!/usr/bin/env bash
# clock_drift.sh PPM [SECONDS [DELAY [TOLERANCE_MS]]]: the delay holds,
# without a break, when the input card's clock runs PPM parts per million
# fast (+) or slow (-) against the output card's: SECONDS of measuring
# (default 90; ten times as many with LAGORIN_LONG_TESTS set), a delay of
# DELAY seconds (default 2), a heard delay that may move TOLERANCE_MS
# (default 5) from its first value. The rig and the variables that choose its
# other modes are in clock_rig.sh.
#
# Minutes of real time each, and at the mercy of whatever else the machine
# runs: these go with the long runs (./test.sh --long) or on request
# (LAGORIN_CLOCK_TESTS=1), and are skipped otherwise, unless a mode is chosen.
if [ -z "${LAGORIN_LONG_TESTS:-}" ] && [ -z "${LAGORIN_CLOCK_TESTS:-}" ] && [ -z "${EXACT_DELAY:-}" ] &&
    [ -z "${OUTAGE:-}" ]; then
    echo "skipped: set LAGORIN_CLOCK_TESTS=1 or run ./test.sh --long"
    exit 77
fi
source "$(dirname "$0")/clock_rig.sh"
run_clock_rig "${1:?usage: clock_drift.sh PPM [SECONDS [DELAY [TOLERANCE_MS]]]}" "${2:-90}" "${3:-2}" "${4:-5}"
