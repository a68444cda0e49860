#!/usr/bin/env bash
# stall.sh DELAY: lagorin held up (SIGSTOP) for 0.15 s, 6 s into the delayed
# sound, longer than its output stream holds at short delays: the stream runs
# dry, and every marker from 2 s after the silence on is heard within 5 ms of
# DELAY again, with the stop on the event log (clock_rig.sh, OUTAGE=stall).
export OUTAGE=stall OUTAGE_AFTER=6
source "$(dirname "$0")/clock_rig.sh"
run_clock_rig 0 14 "${1:?usage: stall.sh DELAY}" 5
