/*
 * Turns a formatted message into one stamped line and writes it to standard error and, once a log
 * file is open, to that file too. Text and stamp are built before log_lock is taken, so the lock
 * covers just the writes and the swap of log_file. The file stays open between events, and a later
 * log_to_file moves the log to another one.
 */
#include "audio/event_log.h"

#include <chrono>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

static std::mutex log_lock;
static std::FILE* log_file = nullptr;  // guarded by log_lock

static std::tm local_time(std::time_t when)
{
    std::tm fields{};
#if defined(_WIN32)
    localtime_s(&fields, &when);
#else
    localtime_r(&when, &fields);
#endif
    return fields;
}

static std::tm utc_time(std::time_t when)
{
    std::tm fields{};
#if defined(_WIN32)
    gmtime_s(&fields, &when);
#else
    gmtime_r(&when, &fields);
#endif
    return fields;
}

// Local time less UTC, from the two broken-down times: Windows' strftime
// writes the zone's name for %z, not its offset.
static long utc_offset_seconds(const std::tm& local, const std::tm& utc)
{
    long days = local.tm_yday - utc.tm_yday;
    // Across New Year tm_yday jumps, so the year decides: 00:30 on 1 January against 23:30 UTC the
    // day before gives days = 1, and 24 + 0 - 23 = 1 hour, 3600 s.
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    return ((days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60 +
           (local.tm_sec - utc.tm_sec);
}

std::string event_line(std::time_t when, int milliseconds, const std::string& text)
{
    const std::tm local = local_time(when);
    const long offset = utc_offset_seconds(local, utc_time(when));
    // The sign is printed apart, so an offset of -12600 s gives 210 minutes here and reads -03:30.
    const long offset_minutes = std::labs(offset) / 60;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                  offset < 0 ? '-' : '+', offset_minutes / 60, offset_minutes % 60);
    return std::string(stamp) + " " + text;
}

void log_event(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 511 characters; the newline is added afterwards, so a cut line still
    // ends.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    using namespace std::chrono;
    const auto now = system_clock::now();
    const int milliseconds = static_cast<int>(duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::string line = event_line(system_clock::to_time_t(now), milliseconds, text) + "\n";
    std::lock_guard<std::mutex> hold(log_lock);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (log_file) {
        std::fputs(line.c_str(), log_file);
        std::fflush(log_file);
    }
}

// The command line comes in UTF-8 (main.cpp), which Windows' fopen would
// read in the ANSI code page.
static std::FILE* open_for_appending(const char* path)
{
#if defined(_WIN32)
    const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    // The length -1 has the terminator counted in size, so 0 means the conversion failed.
    if (size <= 0)
        return nullptr;
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), size);
    return _wfopen(wide.c_str(), L"a");
#else
    return std::fopen(path, "a");
#endif
}

bool log_to_file(const char* path, std::string* reason)
{
    // Opened before the old file is closed: on failure the log goes on where it was.
    std::FILE* file = open_for_appending(path);
    if (!file) {
        *reason = std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file)
        std::fclose(log_file);
    log_file = file;
    return true;
}
