// What happened while nobody watched: one line an event on standard error,
// each stamped with the local time and its offset from UTC (ISO 8601), so
// that a delay left running for days can tell afterwards what it went
// through.
//
// GUI thread only: the audio callbacks count what they see, and the tick
// puts it into words.
#pragma once

#include <ctime>
#include <string>

// Writes `format`'s text, stamped with the time now, as one line.
void log_event(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The line log_event writes for `text` at `when` (with milliseconds
// `milliseconds`): "2026-12-18T01:33:43.125+01:00 text".
std::string event_line(std::time_t when, int milliseconds, const std::string& text);
