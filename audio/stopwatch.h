// The stopwatches that time how long the delay line has been filling, how
// long a device has been missing, the tick's pace and the start's latency
// questions.
//
// The audio library keeps its own timer functions private, so the program
// runs its ma_timer on the monotonic clock of the standard library. Any
// thread may start or read a timer it holds (the GUI thread, or a sound job
// handed the timer with its session); no audio callback does.
#pragma once

#include "miniaudio.h"

void stopwatch_start(ma_timer* timer);
double stopwatch_seconds(const ma_timer* timer);

// Moves the clock every stopwatch reads on by `seconds`, as though that much
// time had passed at once: for a test that needs a stopwatch far ahead of
// what has happened (first frames that came late). GUI thread.
void move_stopwatches_on(double seconds);
