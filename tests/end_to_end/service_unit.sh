#!/usr/bin/env bash
# service_unit.sh: the systemd user unit of the headless mode.
#
# systemd-analyze verifies the unit as the build makes it, its program put at
# the build's own lagorin, and finds nothing to say. Then lagorin starts with
# the command line the unit gives it from the example options file, as
# systemd expands it (each ${NAME} one argument, $NAME split at spaces), the
# devices and the port set to the test's: with no display it plays, answers
# its status, and SIGTERM, as systemctl stop sends it, ends it with status 0.
# It tells the service manager as the unit's Type=notify asks, on a socket
# the test listens on as systemd would (NOTIFY_SOCKET, WATCHDOG_USEC of half
# a second): READY=1, then WATCHDOG=1 four times a second, then STOPPING=1
# once it is asked to end.
source "$(dirname "$0")/common.sh"

unit=$(dirname "$LAGORIN")/lagorin.service
options_file=$(dirname "$0")/../../packaging/lagorin.env
[ -r "$unit" ] || fail "the build made no $unit"

sed "s|^ExecStart=[^ ]*/lagorin |ExecStart=$LAGORIN |" "$unit" >"$work_dir/lagorin.service"
said=$(systemd-analyze verify --man=no "$work_dir/lagorin.service" 2>&1) ||
    fail "systemd-analyze refused the unit: $said"
[ -z "$said" ] || fail "systemd-analyze found fault with the unit: $said"

port=$(free_port)
# The command line the unit gives, one argument a line.
command_line() {
    python3 - "$work_dir/lagorin.service" "$options_file" \
        "LAGORIN_IN=$(device_position capture "Monitor of Lagorin_Input")" \
        "LAGORIN_OUT=$(device_position playback "Lagorin_Output")" "LAGORIN_REMOTE=$port" <<'PYTHON'
import re, sys
unit, options_file, overrides = sys.argv[1], sys.argv[2], sys.argv[3:]
values = {}
for line in open(options_file):
    line = line.strip()
    if line and not line.startswith("#"):
        name, _, value = line.partition("=")
        values[name] = value
for pair in overrides:
    name, _, value = pair.partition("=")
    values[name] = value
command = next(l for l in open(unit) if l.startswith("ExecStart="))[len("ExecStart="):].split()
for word in command:
    whole = re.fullmatch(r"\$\{(\w+)\}", word)
    split = re.fullmatch(r"\$(\w+)", word)
    if whole:
        print(values.get(whole.group(1), ""))
    elif split:
        for part in values.get(split.group(1), "").split():
            print(part)
    else:
        print(word)
PYTHON
}
mapfile -t arguments < <(command_line)
echo "the unit starts: ${arguments[*]}"
[ "${arguments[0]}" = "$LAGORIN" ] || fail "the unit's command line does not start lagorin: ${arguments[*]}"
# What the service manager is told, a message a line with the time it came.
notify_socket=$work_dir/notify
python3 - "$notify_socket" >"$work_dir/told" <<'PYTHON' &
import socket, sys, time
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1])
while True:
    message = listener.recv(4096).decode()
    print("%.3f %s" % (time.monotonic(), message.replace("\n", " ")), flush=True)
PYTHON
started_pids+=($!)
wait_until 5 test -S "$notify_socket" || fail "the service manager's socket could not be made"
env -u DISPLAY NOTIFY_SOCKET="$notify_socket" WATCHDOG_USEC=500000 "${arguments[@]}" 2>"$program_errors" &
lagorin_pid=$!
started_pids+=("$lagorin_pid")
plays() { [ -z "$(python3 "$(dirname "$0")/json_fields.py" differing \
    "$(curl -s --max-time 2 "http://127.0.0.1:$port/api/status")" playing true)" ]; }
wait_until 10 plays || fail "started as the unit starts it, lagorin did not play: $(cat "$program_errors")"
told() { grep -c " $1\$" "$work_dir/told"; }
told_ready() { [ "$(told READY=1)" -ge 1 ]; }
wait_until 5 told_ready || fail "lagorin did not tell the service manager it was ready"
sleep 1.5
watchdog_fed=$(told WATCHDOG=1)
[ "$watchdog_fed" -ge 4 ] || fail "the watchdog was fed $watchdog_fed times in 1.5 s, not at least 4 (every 0.25 s)"
kill -TERM "$lagorin_pid"
status=0
timeout 10 tail --pid="$lagorin_pid" -f /dev/null || fail "SIGTERM did not end lagorin within 10 s"
wait "$lagorin_pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended lagorin with status $status, not 0"
[ "$(told STOPPING=1)" -eq 1 ] || fail "lagorin did not tell the service manager it was stopping"
echo "told the service manager: READY=1, WATCHDOG=1 $watchdog_fed times in 1.5 s, STOPPING=1"
