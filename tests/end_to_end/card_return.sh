#!/usr/bin/env bash
# card_return.sh input|output DELAY TOLERANCE_MS: that card of the clock rig
# goes away 6 s into the delayed sound and comes back 2 s later under its
# name, as a USB card pulled and plugged in again (clock_rig.sh, OUTAGE):
# both cards on one clock, every marker heard within TOLERANCE_MS of DELAY
# before the outage and from 1 s after the sound returns.
card=${1:?usage: card_return.sh input|output DELAY TOLERANCE_MS}
case "$card" in input | output) ;; *) echo "FAIL: the card is input or output" >&2; exit 1 ;; esac
export OUTAGE=$card OUTAGE_AFTER=6
source "$(dirname "$0")/clock_rig.sh"
run_clock_rig 0 12 "${2:?}" "${3:?}"
