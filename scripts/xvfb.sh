#!/usr/bin/env bash
# The X server that the tests, the Windows checks and the measuring script
# draw on, started in place of this script:
#
#   scripts/xvfb.sh FD
#
# -displayfd: the server picks a free display number itself and writes it, and
# a newline, on descriptor FD once it takes connections; the caller reads it
# there (start_display in scripts/test_env.sh, own_display.h in the interface
# tests).
# -noreset: otherwise the server resets each time its last client leaves and
# turns away whoever connects meanwhile, such as the next test.
# The server's own messages are dropped.
exec Xvfb -displayfd "${1:?usage: xvfb.sh FD}" -screen 0 1280x1024x24 -nolisten tcp -noreset \
    </dev/null >/dev/null 2>&1
