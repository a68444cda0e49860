#include "app/remote_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <FL/Fl.H>

#include "app/alert.h"
#include "app/remote_control.h"
#include "app/remote_page.h"
#include "app/status_snapshot.h"
#include "audio/event_log.h"

using nlohmann::json;

// --- the address and the checks of each request -------------------------------------

static bool read_port(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535;
}

bool read_remote_address(const char* text, remote_address& address, std::string& reason)
{
    std::string given(text);
    std::string host = "127.0.0.1";
    std::string port = given;
    std::size_t colon = given.rfind(':');
    if (colon != std::string::npos) {
        host = given.substr(0, colon);
        port = given.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            host.clear();  // IPv6 without brackets: the port cannot be told from the address
    }
    if (host.empty() || !read_port(port, address.port)) {
        reason = "the remote address must be [ADDR:]PORT, with a port from 1 to 65535 (an IPv6 "
                 "address in brackets), not \"" + given + "\"";
        return false;
    }
    address.host = host;
    return true;
}

bool is_loopback(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    // Four numbers, the first 127.
    unsigned parts[4];
    char rest;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) == 4 &&
           parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

// The host of a Host header: "localhost:8555" gives "localhost", "[::1]:8555" "::1".
static std::string host_name(const std::string& header)
{
    if (!header.empty() && header.front() == '[') {
        std::size_t end = header.find(']');
        return end == std::string::npos ? "" : header.substr(1, end - 1);
    }
    return header.substr(0, header.find(':'));
}

// Compares in a time that does not depend on where the texts differ, so that
// the token cannot be guessed a letter at a time.
static bool same_secret(const std::string& given, const std::string& secret)
{
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

int refusal_status(const request_headers& request, const std::string& token, bool token_needed)
{
    if (token_needed && !same_secret(request.authorization, "Bearer " + token))
        return 401;
    if (token.empty() && !is_loopback(host_name(request.host)))
        return 403;
    if (!request.origin.empty() && request.origin != "http://" + request.host)
        return 403;
    return 0;
}

// --- handing requests to the GUI thread ------------------------------------------

namespace {
// A request's work, waiting for the GUI thread. One that waited too long is
// given up, and does nothing if the GUI thread comes to it later.
struct gui_call {
    std::function<remote_answer()> work;
    std::mutex mutex;
    std::condition_variable changed;
    enum { waiting, running, finished, given_up } state = waiting;
    remote_answer answer;
};
}  // namespace

static std::atomic<bool> closing{false};
static constexpr auto longest_wait_for_the_window = std::chrono::seconds(5);

static void run_gui_call(void* data)
{
    std::unique_ptr<std::shared_ptr<gui_call>> holder(static_cast<std::shared_ptr<gui_call>*>(data));
    gui_call& call = **holder;
    {
        std::lock_guard<std::mutex> lock(call.mutex);
        if (call.state != gui_call::waiting)
            return;
        call.state = gui_call::running;
    }
    remote_answer answer = call.work();
    {
        std::lock_guard<std::mutex> lock(call.mutex);
        call.answer = std::move(answer);
        call.state = gui_call::finished;
    }
    call.changed.notify_all();
}

static remote_answer not_answered()
{
    return {503, json({{"error", "The window did not answer in time; nothing was done."}}).dump()};
}

// Runs `work` on the GUI thread and returns its answer. Work the GUI thread
// has begun is waited for to its end, however long the sound server keeps it.
static remote_answer on_gui_thread(std::function<remote_answer()> work)
{
    auto call = std::make_shared<gui_call>();
    call->work = std::move(work);
    auto* holder = new std::shared_ptr<gui_call>(call);
    if (Fl::awake(run_gui_call, holder) != 0) {
        delete holder;
        return not_answered();
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    // Looked at every tenth of a second as well, so that a server closing
    // down at exit does not wait for a window that is going away.
    auto deadline = std::chrono::steady_clock::now() + longest_wait_for_the_window;
    while (call->state == gui_call::waiting && !closing && std::chrono::steady_clock::now() < deadline)
        call->changed.wait_for(lock, std::chrono::milliseconds(100));
    if (call->state == gui_call::waiting) {
        call->state = gui_call::given_up;
        return not_answered();
    }
    call->changed.wait(lock, [&] { return call->state == gui_call::finished; });
    return call->answer;
}

// --- the status, from a snapshot (app/status_snapshot.h) ---------------------------

static status_snapshot status_shown;
// As old as a status can be, in the usual case: well within a panel's poll.
static constexpr double status_published_every_seconds = 0.05;

// GUI thread.
static void publish_the_status()
{
    publish_status(status_shown, remote_status().body);
}

// Run by the event loop after each round of events, timeouts and work
// handed over, so that what the window has just taken up (the output
// started, a skip ended) is in the status before the loop waits again, as
// it was when each status waited its turn behind that work.
static void publish_the_status_after_events(void*)
{
    publish_the_status();
}

// Wakes the event loop, whose round then publishes the status, while
// nothing else does: the meters and the fill change without an event.
static void wake_to_publish(void*)
{
    Fl::repeat_timeout(status_published_every_seconds, wake_to_publish);
}

// The window is built after the server starts, so the first publication
// waits for the event loop; a status asked for before it is asked of the
// GUI thread, which comes to it once the window is there.
static remote_answer status_answer()
{
    std::shared_ptr<const std::string> status = published_status(status_shown);
    if (!status)
        return on_gui_thread(remote_status);
    return {200, *status};
}

// The answer of an action just carried out, the status published after it:
// a client that asks for an action and then for the status sees what the
// action did. GUI thread.
static remote_answer published_after(remote_answer answer)
{
    publish_the_status();
    return answer;
}

// --- the server ------------------------------------------------------------------

static std::unique_ptr<httplib::Server> server;
static std::thread server_thread;
static std::string required_token;
// Bodies are small JSON objects; headers are held to the library's 8 KB a line
// and 100 a request.
static constexpr std::size_t longest_body = 4096;

static void send(httplib::Response& response, const remote_answer& answer)
{
    response.status = answer.status;
    response.set_content(answer.body, "application/json; charset=utf-8");
}

static void send_error(httplib::Response& response, int status, const char* text)
{
    send(response, {status, json({{"error", text}}).dump()});
}

static const char* refusal_text(int status)
{
    return status == 401 ? "This request needs the remote control's token (Authorization: Bearer TOKEN)."
                         : "Requests from another site or host name are refused.";
}

static httplib::Server::HandlerResponse check_request(const httplib::Request& request, httplib::Response& response)
{
    request_headers headers{request.get_header_value("Authorization"), request.get_header_value("Host"),
                            request.get_header_value("Origin")};
    // The panel's page holds no state and no secret; the token it needs for
    // the API is given to it in the browser.
    bool token_needed = !required_token.empty() && !(request.method == "GET" && request.path == "/");
    int status = refusal_status(headers, required_token, token_needed);
    if (status == 0)
        return httplib::Server::HandlerResponse::Unhandled;
    if (status == 401)
        response.set_header("WWW-Authenticate", "Bearer");
    send_error(response, status, refusal_text(status));
    return httplib::Server::HandlerResponse::Handled;
}

// The body as it came. A request with neither a length nor chunks has none
// (the library would read one to the end of the connection, which a client
// keeps open). False, with the status set, when it could not be read whole
// or is past the limit: the library holds a stated length to it, chunks
// are counted here.
static bool read_body(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader, std::string& body)
{
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding"))
        return true;
    bool too_large = false;
    bool read = reader([&](const char* data, std::size_t length) {
        too_large = body.size() + length > longest_body;
        if (!too_large)
            body.append(data, length);
        return !too_large;
    });
    if (too_large)
        response.status = 413;
    else if (!read && response.status < 400)
        response.status = 400;
    return read && !too_large;
}

// An action takes no body, or a JSON object it ignores; anything else is
// refused before it can change anything.
static bool body_acceptable(const httplib::Request& request, const std::string& body, httplib::Response& response)
{
    if (body.empty())
        return true;
    std::string type = request.get_header_value("Content-Type");
    if (type.compare(0, 16, "application/json") != 0) {
        send_error(response, 415, "A request's body must be JSON (Content-Type: application/json).");
        return false;
    }
    json object = json::parse(body, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        send_error(response, 400, "A request's body must be a JSON object.");
        return false;
    }
    return true;
}

static void serve_action(const char* path, remote_action action)
{
    server->Get(path, [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Allow", "POST");
        send_error(response, 405, "An action is asked for with POST.");
    });
    server->Post(path, [path, action](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
        std::string body;
        if (!read_body(request, response, reader, body) || !body_acceptable(request, body, response))
            return;
        log_event("Remote: %s from %s", path, request.remote_addr.c_str());
        send(response, on_gui_thread([action] { return published_after(carry_out(action)); }));
    });
}

// {"seconds": S}: the delay to set, or to move to while playing.
static void serve_delay()
{
    static const char path[] = "/api/delay";
    server->Get(path, [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Allow", "POST");
        send_error(response, 405, "A delay is set with POST.");
    });
    server->Post(path, [](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
        std::string body;
        if (!read_body(request, response, reader, body) || !body_acceptable(request, body, response))
            return;
        const json object = json::parse(body, nullptr, false);
        if (!object.is_object() || !object.contains("seconds") || !object["seconds"].is_number()) {
            send_error(response, 400, "A delay is set with {\"seconds\": S}, S from 0.01 to 3240.");
            return;
        }
        const double seconds = object["seconds"].get<double>();
        log_event("Remote: %s of %g s from %s", path, seconds, request.remote_addr.c_str());
        send(response, on_gui_thread([seconds] { return published_after(set_delay(seconds)); }));
    });
}

static void set_routes()
{
    server->Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                            "connect-src 'self'; frame-ancestors 'none'");
        response.set_content(remote_panel_page(), "text/html; charset=utf-8");
    });
    server->Get("/api/status", [](const httplib::Request&, httplib::Response& response) {
        send(response, status_answer());
    });
    serve_action("/api/play", remote_action::play);
    serve_action("/api/stop", remote_action::stop);
    serve_action("/api/skip/start", remote_action::skip_start);
    serve_action("/api/skip/end", remote_action::skip_end);
    serve_delay();
}

// The library's refusals, in words.
static const char* error_text(int status)
{
    switch (status) {
    case 404:
        return "No such page.";
    case 413:
        return "The request's body is too large.";
    case 414:
        return "The request's address is too long.";
    default:
        return "Bad request.";
    }
}

// The library serves each connection on one thread of a pool, and a
// connection kept open between requests holds its thread all that time: an
// open panel holds one for good, a client that sends half a request holds
// one until the read times out. The pool is sized for many desks at once,
// and a fresh request finds a thread free however many of them sit there;
// connections beyond it wait their turn, up to a bound, and are closed
// beyond that (docs/measurements.md, "Many desks").
static constexpr std::size_t remote_threads = 128;
static constexpr std::size_t longest_connection_queue = 256;

static void set_limits_and_answers()
{
    server->new_task_queue = [] { return new httplib::ThreadPool(remote_threads, longest_connection_queue); };
    server->set_payload_max_length(longest_body);
    // A connection waiting for its next request holds one of the server's
    // threads; a panel asks again well within a second.
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(5);
    // An answer goes out in more than one write; with Nagle's wait each
    // request on a kept connection would take some 40 ms.
    server->set_tcp_nodelay(true);
    server->set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    server->set_pre_routing_handler(check_request);
    server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            send_error(response, response.status, error_text(response.status));
    });
}

static void ignore_awake(void*) {}

// The toolkit makes the lock of its queue of work for the GUI thread at the
// first Fl::awake, unguarded: two of the server's threads handing over their
// first requests at once could each make one, and lose work or break the
// queue (ThreadSanitizer caught it with 50 panels). Made here, on the GUI
// thread, before any server thread runs.
static void make_the_toolkits_awake_ring()
{
    Fl::awake(ignore_awake, nullptr);
}

static void stop_remote_server()
{
    closing = true;
    server->stop();
    if (server_thread.joinable())
        server_thread.join();
}

bool start_remote_server(const remote_address& address, const std::string& token, std::string& reason)
{
    if (token.empty() && !is_loopback(address.host)) {
        reason = "listening on " + address.host +
                 ", which other machines can reach, needs a token: give -remote-token TOKEN or set "
                 "LAGORIN_REMOTE_TOKEN";
        return false;
    }
    required_token = token;
    server = std::make_unique<httplib::Server>();
    set_limits_and_answers();
    set_routes();
    if (!server->bind_to_port(address.host, address.port)) {
        reason = "the address is not this machine's, or the port is in use";
        server.reset();
        return false;
    }
    show_alerts_from_the_event_loop();
    make_the_toolkits_awake_ring();
    Fl::add_check(publish_the_status_after_events);
    Fl::add_timeout(status_published_every_seconds, wake_to_publish);
    server_thread = std::thread([] { server->listen_after_bind(); });
    std::atexit(stop_remote_server);
    log_event("Remote: listening on %s port %d%s", address.host.c_str(), address.port,
              token.empty() ? "" : ", every request with the token");
    return true;
}
