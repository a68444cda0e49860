/*
 * Times intervals on the steady clock, which setting the system's time does not move.
 */
#include "audio/stopwatch.h"

#include <chrono>

static ma_int64 now_in_nanoseconds()
{
    auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

void stopwatch_start(ma_timer* timer)
{
    timer->counter = now_in_nanoseconds();
}

double stopwatch_seconds(const ma_timer* timer)
{
    // Subtracted as integers first, so a large clock reading costs no precision.
    return static_cast<double>(now_in_nanoseconds() - timer->counter) / 1e9;
}
