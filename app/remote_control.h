// What the remote panel and API do in the program: read the window's state
// and press its buttons. GUI thread only; the server (app/remote_server.h)
// hands each request over and waits for the answer.
#pragma once

#include <string>

struct remote_answer {
    int status;        // the HTTP status
    std::string body;  // JSON, UTF-8
};

enum class remote_action { play, stop, skip_start, skip_end };

// {"playing": ..., "delay_seconds": ..., ...}: what the window shows.
remote_answer remote_status();

// The action as the window's button does it, when it would change something:
// a start while playing (or skipping) changes nothing. The answer says what
// was done ({"done": ..., "status": ...}); a refusal comes back as 409 with
// the message the window shows ({"error": ..., "status": ...}), and the
// window shows it as it does for a press.
remote_answer carry_out(remote_action action);

// The delays the window's field takes, and so the remote control.
constexpr double shortest_remote_delay_seconds = 0.01;
constexpr double longest_remote_delay_seconds = 3240.0;

// A new delay of `seconds`. While stopped it is set as the window's field
// would be, for the next Play; while playing the heard delay moves to it at
// the move's rate (audio/delay_move.h), and the field shows it. A delay
// outside the field's range is refused with 400, one beyond the room the
// playing line was made with with 409; either way nothing changes.
remote_answer set_delay(double seconds);
