#!/usr/bin/env bash
# remote.sh: the remote panel and API (-remote) through real HTTP clients.
#
#   remote.sh api      each action, its idempotence and what the window shows;
#                      refusals with the window's message; malformed, oversized
#                      and cross-site requests refused with nothing changed
#   remote.sh token    an address other than loopback: refused at start-up
#                      without a token; 401 without it or with a wrong one
#   remote.sh off      without -remote nothing listens
#   remote.sh browser  headless Chromium loads the panel, sees lagorin
#                      playing and clicks Skip: the skip is heard on the
#                      output and lit in the window
#   remote.sh load [SECONDS]
#                      a client asks for the status and the panel 100 times a
#                      second (60 s unless said) while a steady tone is
#                      delayed by 2 s: every request answered, no frame of
#                      the tone lost, repeated or silenced, and the window
#                      answers clicks throughout
source "$(dirname "$0")/common.sh"

case_name=$1
delay=0.3
in=$(device_position capture "Monitor of Lagorin_Input")
out=$(device_position playback "Lagorin_Output")

port=$(free_port)

# request METHOD PATH [curl options...]: sets answer to the body and
# http_status to the status of the answer.
request() {
    local method=$1 path=$2 said
    shift 2
    said=$(curl -s -m 15 -X "$method" -w '\n%{http_code}' "$@" "http://127.0.0.1:$port$path") || true
    answer=${said%$'\n'*}
    http_status=${said##*$'\n'}
}

# fields_differing PATH VALUE...: of the JSON in $answer, each field at PATH
# (a.b.0) whose value, as JSON, is not VALUE, one a line; a field not there
# reads "(none)". One run of Python for them all.
fields_differing() {
    python3 "$(dirname "$0")/json_fields.py" differing "$answer" "$@"
}

# The value at PATH of the JSON in $answer.
field() {
    python3 "$(dirname "$0")/json_fields.py" field "$answer" "$1"
}

# expect STATUS [PATH VALUE]...: the last answer had that status and those values.
expect() {
    local status=$1 differing
    shift
    [ "$http_status" = "$status" ] || fail "$method_and_path: answered $http_status, expected $status: $answer"
    [ $# -eq 0 ] && return
    differing=$(fields_differing "$@")
    [ -z "$differing" ] || fail "$method_and_path: $differing: $answer"
}

# call METHOD PATH [curl options...]: request, remembering what was asked for expect.
call() {
    method_and_path="$1 $2"
    request "$@"
}

# status_says PATH VALUE...: whether the status says so.
status_says() {
    request GET /api/status
    [ -z "$(fields_differing "$@")" ]
}

skip_streams_on_output() { [ "$(lagorin_streams_on lagorin_out)" -eq "$1" ]; }

# Nothing was changed by the request just answered: still playing, not
# skipping, one stream on the output, and no box shown.
expect_nothing_changed() {
    local what=$method_and_path
    status_says playing true skipping false || fail "$what: changed the status: $answer"
    skip_streams_on_output 1 || fail "$what: the output has $(lagorin_streams_on lagorin_out) streams"
    alert_gone || fail "$what: the window shows a box"
}

# Sends TEXT as it stands to the server and prints the status line's code.
raw_request() {
    exec 5<>"/dev/tcp/127.0.0.1/$port"
    printf '%b' "$1" >&5
    timeout 5 head -n 1 <&5 | awk '{ print $2 }'
    exec 5<&-
}

# Whether lagorin has a socket listening, TCP or UDP.
lagorin_listens() {
    ss -Htulnp | grep -q "pid=$lagorin_pid,"
}

# One run of the load case: a 2 s delay of a steady tone while a client asks
# for the status and the panel in turn, 100 times a second for $1 seconds,
# and About is clicked every 2 s. Fails unless every request is answered and
# About opens within half a second each time; sets fault when the tone
# broke while the requests came, else clears it.
load_run() {
    local seconds=$1 client_pid clicks=0 after most load_ended answered tone breaks
    fault=""
    start_lagorin -in "$in" -out "$out" -delay "$delay" -remote "$port" -play
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    start_recording lagorin_out.monitor "$work_dir/out.raw"
    start_playing_file lagorin_in "$work_dir/tone.wav"
    sleep 1
    # Each answer's status is kept.
    remote_port=$port
    start_remote_requests "$work_dir/answers" "$seconds"
    client_pid=$remote_client_pid
    while kill -0 "$client_pid" 2>/dev/null; do
        after=$(about_opens_after)
        most=0.5
        [ -z "${LAGORIN_SANITIZE:-}" ] || most=2
        awk -v t="$after" -v most="$most" 'BEGIN { exit !(t != "never" && t <= most) }' ||
            fail "About opened after $after s under the requests"
        clicks=$((clicks + 1))
        sleep 2
    done
    wait "$client_pid" || true
    load_ended=$(recorded_seconds "$work_dir/out.raw")
    sleep 0.5
    stop_recording
    end_process "$play_pid"
    answered=$(grep -c '^200$' "$work_dir/answers" || true)
    echo "$answered of $((seconds * 100)) requests answered 200 in $seconds s; About opened within 0.5 s $clicks times"
    [ "$answered" -eq $((seconds * 100)) ] || fail "not every request was answered: $(sort "$work_dir/answers" | uniq -c)"
    # The tone while the requests came, from a second after it was first
    # heard (its start is no_break.sh's and heard_delay.sh's subject).
    tone=$(first_burst "$work_dir/out.raw" 2)
    breaks=$("$SIGNAL_PROBE" breaks "$work_dir/out.raw" 997 "$(awk -v t="$tone" 'BEGIN { print t + 1 }')" \
        "$load_ended")
    echo "$breaks" | head -5
    # A frame lost, repeated or silenced misses the sine by a good part of
    # its amplitude (0.5). A null sink's timing wanders with the load on the
    # machine, whoever makes it (a server of another program, asked as
    # often, does the same), and the delay keeper follows it by a few ppm,
    # which the probe reads at its tolerance of 1 %: those are left out.
    echo "$breaks" | awk -F'\t' '
        $1 == "breaks" && $2 > 10 { found = 1 }
        $1 == "break" && ($3 > 0.05 || $3 < -0.05) { found = 1 }
        END { exit found }' || fault="the delayed tone broke under the requests"
}

make_sound "$work_dir/tone.wav" 48000 2 synth 90 sine 997 vol 0.5
sox -n -r 44100 -c 1 -e signed-integer -b 16 "$work_dir/skip.wav" synth 20 sine 2500 vol 0.5

case $case_name in
api)
    start_lagorin -in "$in" -out "$out" -delay "$delay" -skipfile "$work_dir/skip.wav" -remote "$port"
    call GET /api/status
    expect 200 playing false skipping false delay_seconds 0.3 skip_file "\"$work_dir/skip.wav\"" \
        input.name '"Monitor of Lagorin_Input"' input.missing false output.name '"Lagorin_Output"' \
        clock.match '"measuring"'

    call POST /api/play
    expect 200 done '"started playing"' status.playing true
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    lamp_lit play || fail "Play is not lit in the window after a remote play"
    call POST /api/play
    expect 200 done '"already playing"' status.playing true
    skip_streams_on_output 1 || fail "a second play opened another stream"

    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 status_says fill_seconds 0.3 || fail "the status never showed the delay filled: $answer"
    # The tone's peak is 0.5.
    input_level_shown() {
        request GET /api/status
        awk -v l="$(field levels.input.0)" 'BEGIN { exit !(l > 0.4 && l < 0.6) }'
    }
    wait_until 5 input_level_shown || fail "the input's level reads $(field levels.input.0)"

    call POST /api/skip/start
    expect 200 done '"skip started"' status.skipping true
    skip_streams_on_output 2 || fail "the skip opened no stream of its own"
    lamp_lit skip || fail "Skip is not lit in the window after a remote skip"
    onset=$(heard_within lagorin_out.monitor B 5)
    expect_within "$onset" 1 "the skip file after a remote skip"
    call POST /api/skip/start
    expect 200 done '"already skipping"'
    skip_streams_on_output 2 || fail "a second skip start changed the skip's streams"
    call POST /api/skip/end
    expect 200 done '"skip ended"' status.skipping false
    wait_until 5 skip_streams_on_output 1 || fail "the skip's stream stayed open"
    wait_until 5 lamp_out skip || fail "Skip stayed lit after a remote end"
    call POST /api/skip/end
    expect 200 done '"not skipping"'

    # Requests that must be refused before they change anything: a Stop
    # that got through would show.
    call POST /api/stop -H 'Content-Type: text/plain' --data 'stop'
    expect 415
    expect_nothing_changed
    for body in '[1]' '{' '"stop"'; do
        call POST /api/stop -H 'Content-Type: application/json' --data "$body"
        expect 400
        expect_nothing_changed
    done
    call POST /api/stop -H 'Content-Type: application/json' --data "{\"pad\": \"$(head -c 5000 /dev/zero | tr '\0' x)\"}"
    expect 413
    expect_nothing_changed
    # Chunks carry no length for the library to hold to the limit.
    head -c 5000 /dev/zero | tr '\0' ' ' >"$work_dir/spaces"
    call POST /api/stop -H 'Content-Type: application/json' -H 'Transfer-Encoding: chunked' \
        --data-binary @"$work_dir/spaces"
    expect 413
    expect_nothing_changed
    many_headers=()
    for n in $(seq 200); do many_headers+=(-H "X-Pad-$n: x"); done
    call POST /api/stop "${many_headers[@]}"
    [[ $http_status == 4* ]] || fail "a request with 200 headers was answered $http_status"
    expect_nothing_changed
    call POST /api/stop -H "X-Pad: $(head -c 9000 /dev/zero | tr '\0' x)"
    [[ $http_status == 4* ]] || fail "a 9000-byte header was answered $http_status"
    expect_nothing_changed
    call GET /api/stop
    expect 405
    call POST /api/stop -H 'Origin: http://evil.example'
    expect 403
    expect_nothing_changed
    call POST /api/stop -H 'Host: evil.example'
    expect 403
    expect_nothing_changed
    method_and_path="a request that is not HTTP"
    status=$(raw_request 'STOP ME NOW\r\n\r\n')
    [[ $status == 4* ]] || fail "a request that is not HTTP was answered '$status'"
    expect_nothing_changed
    call POST /api/nothing -H 'Content-Type: application/json' --data '{}'
    expect 404

    call POST /api/stop
    expect 200 done '"stopped"' status.playing false
    wait_until 5 lamp_out play || fail "Play stayed lit after a remote stop"
    call POST /api/stop
    expect 200 done '"already stopped"'

    grep -q 'Remote: /api/play from 127.0.0.1' "$program_errors" || fail "the remote play is not on the event log"
    exit_lagorin

    # Refusals come back with the window's own message, which the window shows too.
    start_lagorin -in "No such input" -out "$out" -skipfile "$work_dir/missing.wav" -remote "$port"
    call POST /api/play
    expect 409 error '"No input device is selected.\nChoose one in the Input Device list, then press Play again."' \
        status.playing false
    wait_until 5 alert_shown || fail "the window did not show the refusal"
    close_alert
    call POST /api/skip/start
    expect 409 error "\"Cannot open file: $work_dir/missing.wav\"" status.skipping false
    wait_until 5 alert_shown || fail "the window did not show the skip's refusal"
    close_alert
    exit_lagorin
    ;;
delay)
    # A new delay by the API: while stopped, the window's field, as typing
    # it would set it; while playing, the heard delay moves to it (at 20 %
    # here, so 0.4 s takes two seconds of playing), and once there the
    # output is the input again, the tone unbroken.
    json_post() { call POST /api/delay -H 'Content-Type: application/json' --data "$1"; }
    heard_delay_near() {
        request GET /api/status
        awk -v d="$(field heard_delay_seconds)" -v want="$1" -v moving="$(field moving)" \
            'BEGIN { exit !(moving == "steady" && d - want < 0.002 && want - d < 0.002) }'
    }
    start_lagorin -in "$in" -out "$out" -delay "$delay" -rate 20 -remote "$port"
    json_post '{"seconds": 0.5}'
    expect 200 done '"delay set"' status.delay_seconds 0.5 status.playing false
    for body in '{"seconds": 0.005}' '{"seconds": 3240.5}' '{"seconds": -1}' '{"seconds": "1"}' \
        '{"seconds": null}' '{}' '{"second": 1}'; do
        json_post "$body"
        expect 400
        status_says delay_seconds 0.5 playing false || fail "$body changed the status: $answer"
    done
    call POST /api/delay
    expect 400
    call GET /api/delay
    expect 405

    call POST /api/play
    expect 200 status.playing true
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    start_playing_file lagorin_in "$work_dir/tone.wav"
    wait_until 10 status_says fill_seconds 0.5 || fail "the status never showed the delay filled: $answer"
    start_recording lagorin_out.monitor "$work_dir/out.raw"
    sleep 1
    json_post '{"seconds": 0.9}'
    expect 200 done '"moving to the delay"' status.delay_seconds 0.9 status.moving '"up"' status.rate_percent 20.0
    wait_until 10 heard_delay_near 0.9 || fail "the heard delay did not arrive at 0.9 s: $answer"
    arrived=$(recorded_seconds "$work_dir/out.raw")
    # Beyond the room the line was made with at Play: refused, nothing moves.
    json_post '{"seconds": 3240}'
    expect 409 status.delay_seconds 0.9 status.moving '"steady"'
    sleep 3
    stop_recording
    breaks=$("$SIGNAL_PROBE" breaks "$work_dir/out.raw" 997 "$(awk -v t="$arrived" 'BEGIN { print t + 0.5 }')" \
        "$(recorded_seconds "$work_dir/out.raw")")
    echo "from 0.5 s after the arrival: $(echo "$breaks" | head -3 | tr '\n' ' ')"
    echo "$breaks" | grep -qx "breaks	0" || fail "the tone broke after the move arrived"
    grep -q 'Delay: the delay heard is 0.9' "$program_errors" || fail "the arrival is not on the event log"
    exit_lagorin
    ;;
token)
    # Refused at start-up, before any window, and nothing listens.
    status=0
    env -u LAGORIN_REMOTE_TOKEN "$LAGORIN" -remote "0.0.0.0:$port" 2>"$program_errors" || status=$?
    [ "$status" -eq 1 ] || fail "-remote 0.0.0.0 without a token ended with status $status"
    grep -q 'needs a token' "$program_errors" || fail "the refusal does not say a token is needed"
    cat "$program_errors"

    LAGORIN_REMOTE_TOKEN=s3cret start_lagorin -in "$in" -out "$out" -remote "0.0.0.0:$port"
    call GET /api/status
    expect 401
    curl -s -D - -o /dev/null "http://127.0.0.1:$port/api/status" | grep -qi '^WWW-Authenticate: Bearer' ||
        fail "a 401 does not say a bearer token is wanted"
    call POST /api/play
    expect 401
    call POST /api/play -H 'Authorization: Bearer s3creT'
    expect 401
    call POST /api/play -H 'Authorization: s3cret'
    expect 401
    call GET /api/status -H 'Authorization: Bearer s3cret'
    expect 200 playing false
    lagorin_records_from lagorin_in.monitor && fail "a refused play started recording"
    # The panel's page holds nothing secret; it asks for the token itself.
    call GET /
    expect 200
    call POST /api/play -H 'Authorization: Bearer s3cret'
    expect 200 done '"started playing"'
    grep -q s3cret "$program_errors" && fail "the token is on the event log"
    exit_lagorin
    ;;
off)
    start_lagorin -in "$in" -out "$out" -delay "$delay" -play
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    if lagorin_listens; then
        ss -Htulnp | grep "pid=$lagorin_pid," >&2
        fail "lagorin listens without -remote"
    fi
    echo "without -remote, lagorin has no socket listening"
    exit_lagorin
    start_lagorin -in "$in" -out "$out" -remote "$port"
    lagorin_listens || fail "the check of listening sockets does not see -remote's"
    exit_lagorin
    ;;
browser)
    command -v chromium >/dev/null || fail "chromium is not installed"
    start_lagorin -in "$in" -out "$out" -delay "$delay" -skipfile "$work_dir/skip.wav" -remote "$port" -play
    wait_until 10 lagorin_plays_to lagorin_out || fail "the delayed output did not start"
    start_playing_file lagorin_in "$work_dir/tone.wav"
    start_recording lagorin_out.monitor "$work_dir/out.raw"
    clicked_at=$(recorded_seconds "$work_dir/out.raw")
    python3 "$(dirname "$0")/panel_in_browser.py" "$(command -v chromium)" "http://127.0.0.1:$port/" ||
        fail "the panel in Chromium did not show the skip"
    skip_heard() {
        local onset
        onset=$(first_run_of "$work_dir/out.raw" B "$clicked_at")
        [ -n "$onset" ] && recorded_beyond "$work_dir/out.raw" "$onset" 0.3
    }
    wait_until 10 skip_heard || fail "the skip file was not heard after the click in the browser"
    stop_recording
    echo "the skip file was heard from $(first_run_of "$work_dir/out.raw" B "$clicked_at") s of the recording"
    lamp_lit skip || fail "Skip is not lit in the window after the click in the browser"
    exit_lagorin
    ;;
load)
    seconds=${2:-60}
    # A delay as a studio sets one, whose output stream holds half a second:
    # at 0.3 s the stream holds some 25 ms, and a busy two-core machine
    # starves it now and then whatever the requests (no_break.sh).
    delay=2
    # As in no_break.sh, a run whose tone breaks is taken once more with
    # lagorin started afresh, and the test fails when both break: a busy
    # machine can starve a stream for a moment, where a fault of the
    # server's own shows in every run. Every other check holds in each run.
    for attempt in 1 2; do
        load_run "$seconds"
        [ -z "$fault" ] && break
        echo "run $attempt: $fault"
        exit_lagorin
    done
    [ -z "$fault" ] || fail "$fault, in both runs"
    call GET /api/status
    expect 200 playing true fill_seconds 2.0
    exit_lagorin
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
