#!/usr/bin/env bash
# device_by_name.sh: -in and -out find their devices by name on the sound
# server. "Studio/Desk" is part of the capture device "Monitor of Studio/Desk";
# "Lagorin_Output" is the whole name of a playback device. Neither is the first
# of its list, where a name that was not looked up would leave lagorin.
source "$(dirname "$0")/common.sh"

start_lagorin -in Studio/Desk -out Lagorin_Output -delay 0.3 -play
wait_until 10 lagorin_records_from odd_slash.monitor || fail "lagorin does not record from Monitor of Studio/Desk"
wait_until 10 lagorin_plays_to lagorin_out || fail "lagorin does not play to Lagorin_Output"
echo "-in Studio/Desk records from odd_slash.monitor; -out Lagorin_Output plays to lagorin_out"
