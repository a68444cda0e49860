// The greatest of the values noted over a recent span of time, such as a
// side's lead over the last second: a moment that puts a value behind its
// steady course (a block that came late, a coarse timing report) is left
// out, whatever its size, and a lasting step up passes at once.
//
// A ring of the latest `size` values, in fixed storage: once it is full, the
// oldest value drops out as a new one comes, whatever its age, so the ring
// must hold what the span brings. Threads: any, one at a time for each ring
// (the thread that owns it); no call allocates, locks or blocks, so an
// audio callback may keep one.
#pragma once

#include <algorithm>

struct timed_value {
    double seconds, value;
};

template <int size>
struct recent_greatest {
    static_assert(size > 0, "a ring holds one value at least");
    timed_value ring[size];
    int count = 0, next = 0;
};

// Forgets every value noted.
template <int size>
void forget_recent(recent_greatest<size>* recent)
{
    recent->count = recent->next = 0;
}

// Notes `value` as of `seconds`; the oldest value drops out of a full ring.
template <int size>
void note_recent(recent_greatest<size>* recent, double seconds, double value)
{
    recent->ring[recent->next] = {seconds, value};
    recent->next = (recent->next + 1) % size;
    recent->count = std::min(recent->count + 1, size);
}

// The greatest value noted less than `span` seconds before `now`, and, when
// `oldest` is given, the time of the oldest value within the span; false,
// with neither set, when the span holds none.
template <int size>
bool greatest_recent(const recent_greatest<size>& recent, double now, double span, double* greatest,
                     double* oldest = nullptr)
{
    bool any = false;
    double most = 0.0, earliest = now;
    for (int i = 0; i < recent.count; ++i) {
        const timed_value& noted = recent.ring[i];
        if (now - noted.seconds >= span)
            continue;
        most = any ? std::max(most, noted.value) : noted.value;
        earliest = std::min(earliest, noted.seconds);
        any = true;
    }
    if (!any)
        return false;
    *greatest = most;
    if (oldest)
        *oldest = earliest;
    return true;
}
