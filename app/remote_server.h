// The remote panel and API: an HTTP server on a thread of its own, off
// unless -remote asks for it. It reads nothing of the window and presses
// nothing itself: each action is handed to the GUI thread
// (app/remote_control.h), whose answer it sends back, and the status is
// answered from what the GUI thread publishes after each action and each
// round of its event loop, every 50 ms at least (app/status_snapshot.h), so
// that no poll waits for the GUI thread.
// It never touches the audio threads.
#pragma once

#include <string>

struct remote_address {
    std::string host;
    int port = 0;
};

// Reads "[ADDR:]PORT": a bare port listens on 127.0.0.1 only; an IPv6
// address goes in brackets ("[::1]:8555"). False, with the reason in
// `reason`, for anything else.
bool read_remote_address(const char* text, remote_address& address, std::string& reason);

// Whether only this machine can reach `host`: "localhost", 127.x.x.x or ::1.
bool is_loopback(const std::string& host);

// Whether a request may go on: `authorization` must be "Bearer TOKEN" when a
// token is set. `host` (the Host header) must name this machine when there
// is no token, so that a page whose name was pointed at 127.0.0.1 cannot
// reach the server. `origin`, when a browser sends one, must be the panel's
// own. 0 when it may, else the HTTP status to refuse it with.
struct request_headers {
    std::string authorization, host, origin;
};
int refusal_status(const request_headers& request, const std::string& token, bool token_needed);

// Listens on `address`, answering requests on threads of its own until the
// process ends. A token, when not empty, must come with every request but
// the panel's page; an address other than loopback refuses to start without
// one. False, with the reason in `reason`, when it cannot listen.
bool start_remote_server(const remote_address& address, const std::string& token, std::string& reason);
