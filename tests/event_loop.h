// Running the toolkit's event loop (timers, handlers posted from device
// threads) from a test, bounded in time.
#pragma once

#include <algorithm>
#include <chrono>

#include <FL/Fl.H>

// Runs the loop for `seconds`.
inline void run_event_loop_for(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        Fl::wait(0.005);
}

// Runs the loop until `done` returns true or `seconds` have passed, and
// returns the longest the loop took over one pass meanwhile: a handler that
// waits (a tick waiting for the sound server) holds the loop up as long.
// Negative when `done` did not come.
inline double longest_pass_until(bool (*done)(), double seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(seconds);
    double longest = 0.0;
    while (!done()) {
        const auto before = clock::now();
        if (before >= end)
            return -1.0;
        Fl::wait(0.005);
        longest = std::max(longest, std::chrono::duration<double>(clock::now() - before).count());
    }
    return longest;
}

// Runs the loop until `done` returns true or `seconds` have passed; returns
// whether it did.
inline bool event_loop_until(bool (*done)(), double seconds)
{
    return longest_pass_until(done, seconds) >= 0.0;
}
