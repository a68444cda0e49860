#!/usr/bin/env bash
# callback_race.sh PROGRAM SUPPRESSIONS: ThreadSanitizer, with the suite's
# suppression file, still reports a race in a data callback that runs on the
# PulseAudio server. PROGRAM (pulse_callback_race) races on purpose in the
# callback of a playback device; the report of that race must name the
# callback and show its stack through the sound server's client library, the
# path of every callback of Lagorin's on PulseAudio. A suppression that covers
# more of that library than its own memory handling makes this test fail.
set -uo pipefail

program=$1
suppressions=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -n "${PULSE_SERVER:-}" ] || fail "no PULSE_SERVER: source scripts/test_env.sh and run start_sound_server"
pactl info >/dev/null 2>&1 || fail "the test sound server does not answer"
[ -r "$suppressions" ] || fail "cannot read $suppressions"

# Later options win: whatever the caller set, the suite's suppressions apply
# and the report comes here.
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:suppressions=$suppressions:log_path=stderr"
output=$(timeout 60 "$program" 2>&1)
status=$?
echo "$output"
echo "$program ended with status $status"

[ "$status" -ne 124 ] || fail "the program did not end within 60 s"
if ! echo "$output" | grep -q "WARNING: ThreadSanitizer: data race"; then
    [ "$status" -eq 0 ] || fail "the program failed before the race could be seen"
    fail "no data race was reported: a suppression hides races in data callbacks on PulseAudio"
fi
[ "$status" -ne 0 ] || fail "a race was reported, yet the program ended with status 0"
# The report's stacks are paragraphs; the callback's is the one naming it.
callback_stack=$(echo "$output" | awk '
    { stack = stack $0 "\n" }
    /^$/ { if (stack ~ /racing_callback/) { printf "%s", stack; exit } stack = "" }')
[ -n "$callback_stack" ] || fail "the report does not show the data callback's stack"
echo "$callback_stack" | grep -q "libpulse" ||
    fail "the data callback's stack does not pass through the sound server's client library"
echo "the race in the data callback was reported, its stack through the sound server's client library"
