// What the engine last showed in the window, as numbers: the widgets keep
// some of it only as drawn (a bar moves by whole pixels, the clocks' match
// is a tooltip). The remote control reads it back. GUI thread only.
#pragma once

#include "audio/engine_view.h"

struct shown_state {
    float input_levels[2] = {0.0f, 0.0f};
    float output_levels[2] = {0.0f, 0.0f};
    float fill_seconds = 0.0f;
    clock_match clock = clock_match::measuring;
    double drift_ppm = 0.0;
    bool input_missing = false;
    bool output_missing = false;
};

const shown_state& what_the_window_shows();
