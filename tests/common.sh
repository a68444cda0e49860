# Shared by the shell scripts that drive the program on an X display of their
# own: the end-to-end scripts (through end_to_end/common.sh), the screenshot
# test and the Windows checks. Sourcing it starts nothing and sets no shell
# options. A script starts its display with start_display, adds what it starts
# in the background to started_pids, and ends all of it with end_started from
# its clean-up trap.
# shellcheck shell=bash

# shellcheck source=../scripts/test_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/test_env.sh"
# shellcheck source=main_window_layout.sh
source "$(dirname "${BASH_SOURCE[0]}")/main_window_layout.sh"

started_pids=()
# The window that click and screenshot act on.
main_window=""
# Where the program's standard error goes, if the script keeps it: fail shows it.
program_errors=""

# Whether process $1 is still a child of this script: a process that has
# ended and been waited for may have passed its number on to another.
our_child() {
    [ "$(awk '{ print $4 }' "/proc/$1/stat" 2>/dev/null)" = "$$" ]
}

end_process() {
    our_child "$1" || return 0
    kill "$1" 2>/dev/null || true
    # A process that ignores the polite request within 2 s is killed.
    for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Ends every process in started_pids, then the display.
end_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        end_process "$pid"
    done
    started_pids=()
    stop_display
}

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$program_errors" ] && [ -s "$program_errors" ]; then
        echo "lagorin wrote:" >&2
        cat "$program_errors" >&2
    fi
    exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# click WIDGET, or click X Y: clicks the main window in the middle of the
# widget (main_window_layout.sh names them) or at X, Y.
click() {
    local x=${1-} y=${2-}
    [ $# -eq 2 ] || read -r x y <<<"$(widget_centre "$1")"
    xdotool mousemove --window "$main_window" "$x" "$y" click 1
}

# A picture of the main window, in file $1.
screenshot() {
    /usr/bin/import -window "$main_window" "$1"
}
