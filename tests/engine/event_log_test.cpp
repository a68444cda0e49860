// The event log: its time stamps (local time with its offset from UTC, across
// zones east and west, half-hour offsets, summer time and the turn of a
// year), and the log file.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/event_log.h"

namespace {

TEST(EventLog, StampsLocalTimeWithItsOffset)
{
    // POSIX zone rules, so that no zone database is needed.
    struct {
        const char* zone;
        std::time_t when;
        const char* line;
    } cases[] = {
        {"UTC0", 1797557623, "2026-12-18T01:33:43.125+00:00 Play"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797557623, "2026-12-18T02:33:43.125+01:00 Play"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782000000, "2026-06-21T02:00:00.125+02:00 Play"},
        {"EST5EDT,M3.2.0,M11.1.0", 1797557623, "2026-12-17T20:33:43.125-05:00 Play"},
        {"IST-5:30", 1797557623, "2026-12-18T07:03:43.125+05:30 Play"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1798759800, "2027-01-01T00:30:00.125+01:00 Play"},
        {"EST5EDT,M3.2.0,M11.1.0", 1798767000, "2026-12-31T20:30:00.125-05:00 Play"},
    };
    const char* zone_before = std::getenv("TZ");
    const std::string kept = zone_before ? zone_before : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(event_line(c.when, 125, "Play"), c.line) << c.zone;
    }
    if (zone_before)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace

// A log file is appended to, line for line as standard error has them, and
// a file that cannot be opened is refused with the system's reason.
TEST(EventLog, AppendsToTheLogFileAskedFor)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/lagorin-log-" + std::to_string(getpid()) + ".log";
    {
        std::ofstream earlier(path);
        earlier << "a night before\n";
    }
    std::string reason;
    ASSERT_TRUE(log_to_file(path.c_str(), &reason)) << reason;
    log_event("Play: %d", 1);
    log_event("Stop");
    std::ifstream written(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a night before");
    EXPECT_NE(lines[1].find(" Play: 1"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" Stop"), std::string::npos) << lines[2];
    std::remove(path.c_str());

    EXPECT_FALSE(log_to_file("/nonexistent-folder/lagorin.log", &reason));
    EXPECT_FALSE(reason.empty());
}
