#!/usr/bin/env bash
# status_while_pressing.sh: the status answers while the window is busy with a
# press. Play and Stop are asked for in turn through the remote control, each
# with the sound server stopped (SIGSTOP) and resumed once it is answered, so
# that each holds the GUI thread for the fifth of a second it waits for the
# server; meanwhile a panel polls the status every 10 ms
# (status_while_pressing.py). A poll that went out while such a press was
# under way, a tenth of a second or more before the press was answered, must
# be answered before it: a status asked of the GUI thread would wait behind
# the press to its end. Once the server goes on each press takes effect, the
# last a Stop. Runs on a server of its own, as press_while_stalled.sh.
source "$(dirname "$0")/own_server.sh"

port=$(free_port)
presses=8
# A press that kept the GUI thread this long shows the window was busy.
held=0.15
# How long before a press's answer a poll must have gone out to be judged.
margin=0.1

status_answers() { curl -s -f -m 2 "http://127.0.0.1:$port/api/status" >/dev/null; }
status_says() {
    answer=$(curl -s -m 2 "http://127.0.0.1:$port/api/status") &&
        [ -z "$(python3 "$(dirname "$0")/json_fields.py" differing "$answer" "$@")" ]
}

start_lagorin -in "$(device_position capture "Monitor of Lagorin_Input")" \
    -out "$(device_position playback "Lagorin_Output")" -delay 0.3 -remote "$port"
wait_until 10 status_answers || fail "the status did not answer"

python3 "$(dirname "$0")/status_while_pressing.py" "$port" "$presses" "${lagorin_server_pids[@]}" \
    >"$work_dir/requests" || fail "the client failed"

awk -F'\t' -v held="$held" -v margin="$margin" -v presses="$presses" '
    $1 == "action" { n++; path[n] = $2; status[n] = $3; began[n] = $4; answered[n] = $5 }
    $1 == "poll" { polls++; if ($2 != 200) refused++; p++; p_began[p] = $3; p_answered[p] = $4 }
    END {
        for (a = 1; a <= n; a++) {
            if (status[a] != 200) { printf "%s answered %s\n", path[a], status[a]; bad = 1 }
            if (answered[a] - began[a] < held) continue
            busy++
            for (q = 1; q <= p; q++) {
                if (p_began[q] < began[a] || p_began[q] > answered[a] - margin) continue
                judged++
                if (p_answered[q] > answered[a]) {
                    waited++
                    if (!first) first = sprintf("a poll %.3f s into a %s taking %.3f s was answered %.3f s after it",
                                                p_began[q] - began[a], path[a], answered[a] - began[a],
                                                p_answered[q] - answered[a])
                }
            }
        }
        printf "%d presses, %d of them holding the window %s s or more; %d polls, %d judged, %d waited for the press\n",
            n, busy, held, polls, judged, waited
        if (bad || refused) { printf "%d polls were not answered 200\n", refused; exit 1 }
        if (waited) { print first; exit 1 }
        # One poll at a time: a poll that waited would leave the rest of the
        # press unjudged.
        if (busy < presses / 2 || judged < 10) { print "too few polls went out while presses held the window"; exit 1 }
    }' "$work_dir/requests" || fail "the status waited for the window"

lagorin_running || fail "lagorin ended under the presses"
# The last press was a Stop, and each took effect once the server went on.
wait_until 10 status_says playing false || fail "the status did not say stopped after the presses: $answer"
