// The engine's view without a window: what the engine asks is set here by the
// test, and what it shows is recorded here for the test to check.
#pragma once

#include <string>
#include <vector>

#include "audio/engine_view.h"
#include "miniaudio.h"

struct device_entry {
    std::string text;
    const ma_device_info* record;
};

struct recorded_view {
    // What the user has chosen.
    double delay_seconds = 1.0;
    const ma_device_info* input = nullptr;
    const ma_device_info* output = nullptr;
    std::string skip_file;

    // What the engine has shown.
    std::vector<device_entry> input_list, output_list;
    std::vector<std::string> alerts;
    // For each alert, whether the window's next tick was armed as it was
    // shown: a box waits for its click, and the ticks must go on meanwhile.
    std::vector<bool> alerts_found_tick_armed;
    float input_levels[2] = {0, 0};
    float output_levels[2] = {0, 0};
    float fill_range = 100;
    float fill = 0;
    clock_match clocks = clock_match::measuring;
    double drift_ppm = 0;
    bool playing = false;
    bool input_missing = false;
    bool output_missing = false;
    int input_losses = 0;  // times a device was shown missing
    int output_losses = 0;
    // The light buttons: a press flips the lamp before the engine hears of it.
    bool play_lit = false;
    bool skip_lit = false;
};

extern recorded_view view;

// Alerts shown since the last call, oldest first.
std::vector<std::string> take_alerts();

// What a press of a light button does: the lamp flips, then the engine's
// callback runs.
void press_play();
void press_skip();
