/*
 * Writes each message to the event log, then passes it to a replaceable function, at first the
 * toolkit's alert box.
 */
#include "app/alert.h"

#include <string>

#include <FL/fl_ask.H>

#include "audio/event_log.h"

static void show_in_alert_box(const char* text)
{
    fl_alert("%s", text);
}

static alert_function current_alert_function = show_in_alert_box;

void set_alert_function(alert_function function)
{
    current_alert_function = function ? function : show_in_alert_box;
}

// Every message the window shows goes on the event log too, on one line.
static void log_message(const char* text)
{
    std::string line(text);
    // Trailing line feeds go first, so "a\nb\n" is logged as "a b" with no space at the end.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    log_event("Message: %s", line.c_str());
}

void show_alert(const char* text)
{
    // Logged first, since the modal box returns only once it is closed.
    log_message(text);
    current_alert_function(text);
}
