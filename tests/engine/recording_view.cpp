/*
 * Stands in for the window by keeping everything in one global record. The engine's questions are
 * answered from fields a test has set, its reports overwrite or append to other fields, and a
 * press calls the engine's callback directly, so its effects are recorded before the press
 * returns.
 */
#include "recording_view.h"

#include <FL/Fl.H>

#include "audio/engine_view.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"

recorded_view view;

std::vector<std::string> take_alerts()
{
    std::vector<std::string> taken;
    taken.swap(view.alerts);
    // Emptied along with the alerts so that an index means the same alert in both vectors.
    view.alerts_found_tick_armed.clear();
    return taken;
}

double chosen_delay_seconds()
{
    return view.delay_seconds;
}

const ma_device_info* chosen_input_device()
{
    return view.input;
}

const ma_device_info* chosen_output_device()
{
    return view.output;
}

const char* chosen_skip_file()
{
    // Points into the record's own string, so it holds only until a test assigns another path.
    return view.skip_file.c_str();
}

void list_input_device(const char* text, const ma_device_info* record)
{
    view.input_list.push_back({text, record});
}

void list_output_device(const char* text, const ma_device_info* record)
{
    view.output_list.push_back({text, record});
}

void show_alert(const char* text)
{
    view.alerts.emplace_back(text);
    view.alerts_found_tick_armed.push_back(Fl::has_timeout(tick, nullptr));
}

void show_input_levels(float left, float right)
{
    view.input_levels[0] = left;
    view.input_levels[1] = right;
}

void show_output_levels(float left, float right)
{
    view.output_levels[0] = left;
    view.output_levels[1] = right;
}

void show_fill_range(float delay_seconds)
{
    view.fill_range = delay_seconds;
}

void show_fill(float seconds)
{
    view.fill = seconds;
}

void show_clock_match(clock_match match, double drift_ppm)
{
    view.clocks = match;
    view.drift_ppm = drift_ppm;
}

void show_playing(bool playing)
{
    view.playing = playing;
    if (!playing)
        view.play_lit = false;
}

void show_input_missing(bool missing)
{
    // Counts only the change from present to missing, so it must come before the assignment: three
    // reports of missing in a row add one loss.
    view.input_losses += missing && !view.input_missing;
    view.input_missing = missing;
}

void show_output_missing(bool missing)
{
    view.output_losses += missing && !view.output_missing;
    view.output_missing = missing;
}

void put_play_button_out()
{
    view.play_lit = false;
}

void show_skipping(bool skipping)
{
    view.skip_lit = skipping;
}

void press_play()
{
    // Flipped first because the callback may put the lamp out; flipping afterwards would light it
    // again.
    view.play_lit = !view.play_lit;
    play_pressed(nullptr, nullptr);
}

void press_skip()
{
    view.skip_lit = !view.skip_lit;
    skip_pressed(nullptr, nullptr);
}
