#include "audio/stopwatch.h"

#include <atomic>
#include <chrono>

// The clock the stopwatches read: the monotonic clock, and how far a test
// has moved it on. Read by whichever thread holds a timer.
struct stopwatch_clock {
    std::atomic<ma_int64> moved_on_nanoseconds{0};
};
static stopwatch_clock clock_read;

static ma_int64 now_in_nanoseconds()
{
    auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() +
           clock_read.moved_on_nanoseconds.load(std::memory_order_relaxed);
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

void move_stopwatches_on(double seconds)
{
    clock_read.moved_on_nanoseconds.fetch_add(static_cast<ma_int64>(seconds * 1e9), std::memory_order_relaxed);
}
