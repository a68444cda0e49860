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
