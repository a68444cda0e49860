// What happened while nobody watched: one line an event on standard error,
// each stamped with the local time and its offset from UTC (ISO 8601), so
// that a delay left running for days can tell afterwards what it went
// through.
//
// With a log file (-log), each line goes there too, appended: the only file
// Lagorin writes, and only when asked.
//
// Any thread but the audio callbacks': they count what they see, and the
// tick puts it into words. Lines from two threads never mix.
#pragma once

#include <ctime>
#include <string>

// Writes `format`'s text, stamped with the time now, as one line.
void log_event(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Appends every line from now on to the file at `path` as well, made if it
// is not there. False, with the system's reason in `reason`, when it cannot
// be opened for appending.
bool log_to_file(const char* path, std::string* reason);

// The line log_event writes for `text` at `when` (with milliseconds
// `milliseconds`): "2026-12-18T01:33:43.125+01:00 text".
std::string event_line(std::time_t when, int milliseconds, const std::string& text);
