#!/usr/bin/env bash
# heard_delay.sh DELAY: the delay a listener hears is the one set, within
# 10 ms: from the input card to what leaves the output card, both cards'
# buffering included. The start measures the cards' latency to within a few
# milliseconds: most runs are within 5 ms, and about one in ten, more on a
# busy machine, up to 9 ms off (0.25 to 2.5 s on the test server).
#
# Measured on the clock rig's cards (clock_rig.sh), both on one clock:
# numbered markers fed to a pipe source are timed again as a pipe sink plays
# them, for 6 s, and every marker's heard delay must be within the tolerance,
# from one heard within 2 s of the output's first sound on: a start that is
# off, and put right by a jump later, shows in the first seconds.
# A null sink's monitor would not do: it hands over what its sink renders
# before the sink's own latency, and a combined sink's two halves each
# buffer on their own.
#
# A sanitized program runs several times slower, and its streams' buffers
# run fuller or emptier than the server measured them at the start: there
# the tolerance is 30 ms (measured under ThreadSanitizer: up to 14 ms off).
# A run out of bounds is taken once more with lagorin started afresh.
export EXACT_DELAY=1
tolerance_ms=10
[ -z "${LAGORIN_SANITIZE:-}" ] || tolerance_ms=30
source "$(dirname "$0")/clock_rig.sh"
run_clock_rig 0 6 "${1:?usage: heard_delay.sh DELAY}" "$tolerance_ms"
