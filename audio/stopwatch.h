// The stopwatch that times how long the delay line has been filling.
//
// The audio library keeps its own timer functions private, so the program
// runs its ma_timer on the monotonic clock of the standard library. GUI thread.
#pragma once

#include "miniaudio.h"

void stopwatch_start(ma_timer* timer);
double stopwatch_seconds(const ma_timer* timer);
