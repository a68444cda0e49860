/*
 * Sends each message for the user down one path: show_alert records and logs it, then holds it,
 * queues it for the event loop or shows it at once, with holding taking precedence. hold_alerts
 * starts a collection that release_held_alerts ends, queueing the boxes and returning their texts.
 * The state is plain statics without a lock, so the calls must stay on one thread.
 */
#include "app/alert.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include "audio/event_log.h"

static void show_in_alert_box(const char* text)
{
    fl_alert("%s", text);
}

static alert_function current_alert_function = show_in_alert_box;

void set_alert_function(alert_function function)
{
    // Null restores the toolkit's box, so the pointer can be called unchecked.
    current_alert_function = function ? function : show_in_alert_box;
}

static std::string without_trailing_newlines(const char* text)
{
    std::string trimmed(text);
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    return trimmed;
}

static std::string on_one_line(const char* text)
{
    // Trimmed first, so that "a\nb\n" becomes "a b" with no space at its end.
    std::string line = without_trailing_newlines(text);
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    return line;
}

static shown_message latest_message;

const shown_message& last_message()
{
    return latest_message;
}

// The time stamp of an event log line, without the line.
static std::string time_now()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int milliseconds = static_cast<int>(duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::string line = event_line(system_clock::to_time_t(now), milliseconds, "");
    // The stamp ends at the line's first space.
    return line.substr(0, line.find(' '));
}

// Every message the window shows goes on the event log too, on one line,
// and is kept as the last message.
static void log_message(const char* text)
{
    latest_message = {on_one_line(text), time_now()};
    log_event("Message: %s", latest_message.text.c_str());
}

// A flag, not a count: one release ends the holding however often hold_alerts was called.
static bool holding_alerts = false;
static std::vector<std::string> held_alerts;
static bool alerts_from_the_event_loop = false;

static void show_alert_now(void* data)
{
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    current_alert_function(text->c_str());
}

static void show_alert_from_the_event_loop(const std::string& text)
{
    // The timeout carries only a pointer, so the text travels as a heap copy that show_alert_now
    // owns and frees.
    Fl::add_timeout(0.0, show_alert_now, new std::string(text));
}

void show_alert(const char* text)
{
    log_message(text);
    if (holding_alerts)
        held_alerts.emplace_back(text);
    else if (alerts_from_the_event_loop)
        show_alert_from_the_event_loop(text);
    else
        current_alert_function(text);
}

void show_alerts_from_the_event_loop()
{
    alerts_from_the_event_loop = true;
}

void hold_alerts()
{
    holding_alerts = true;
}

std::string release_held_alerts()
{
    holding_alerts = false;
    std::string texts;
    for (const std::string& text : held_alerts) {
        // Held "a\n" and "b" return as "a\nb", while their boxes get the untrimmed texts.
        texts += (texts.empty() ? "" : "\n") + without_trailing_newlines(text.c_str());
        show_alert_from_the_event_loop(text);
    }
    held_alerts.clear();
    return texts;
}
