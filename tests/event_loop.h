// Running the toolkit's event loop (timers, handlers posted from device
// threads) from a test, bounded in time.
#pragma once

#include <chrono>

#include <FL/Fl.H>

// Runs the loop for `seconds`.
inline void run_event_loop_for(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        Fl::wait(0.005);
}

// Runs the loop until `done` returns true or `seconds` have passed; returns
// whether it did.
inline bool event_loop_until(bool (*done)(), double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        Fl::wait(0.005);
    }
    return true;
}
