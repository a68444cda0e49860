#!/usr/bin/env bash
# clock_rig_loopback.sh SECONDS DELAY TOLERANCE_MS: the clock rig's timing
# proved on the sound server's own module-loopback, which delays in lagorin's
# place at a latency of DELAY (clock_rig.sh, DELAYED_BY=loopback): its first
# marker must be heard within TOLERANCE_MS of DELAY. Skipped as the clock
# drift runs are.
export DELAYED_BY=loopback
exec bash "$(dirname "$0")/clock_drift.sh" 0 "${1:?usage: clock_rig_loopback.sh SECONDS DELAY TOLERANCE_MS}" \
    "${2:?}" "${3:?}"
