#include "app/remote_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/alert.h"
#include "app/main_window.h"
#include "app/shown_state.h"
#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/engine_view.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"

using nlohmann::json;

static const char* clock_match_name(clock_match match)
{
    switch (match) {
    case clock_match::measuring:
        return "measuring";
    case clock_match::together:
        return "together";
    case clock_match::followed:
        return "followed";
    case clock_match::too_far:
        return "too_far";
    }
    return "measuring";
}

static json device_status(const ma_device_info* record, bool missing)
{
    return {{"name", record ? record->name : ""}, {"missing", missing}};
}

// Kept to `places` decimals: single-precision values would read 0.30000001.
static double rounded(double value, double places)
{
    double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

// A meter's level falls below zero as it empties; it shows empty there.
static json levels(const float (&level)[2])
{
    return {rounded(std::max(level[0], 0.0f), 4), rounded(std::max(level[1], 0.0f), 4)};
}

static bool skipping()
{
    return skip_sounding();
}

static const char* moving_name(int direction)
{
    return direction > 0 ? "up" : direction < 0 ? "down" : "steady";
}

static json window_status()
{
    const shown_state& shown = what_the_window_shows();
    return {
        {"playing", playing},
        {"output_started", playing && output_started},
        {"delay_seconds", rounded(chosen_delay_seconds(), 6)},
        {"heard_delay_seconds", playing ? rounded(heard_delay_seconds(), 6) : rounded(chosen_delay_seconds(), 6)},
        {"moving", moving_name(playing ? heard_delay_direction() : 0)},
        {"rate_percent", rounded(move_rate_percent(), 2)},
        {"fill_seconds", playing ? rounded(shown.fill_seconds, 3) : 0.0},
        {"skipping", skipping()},
        {"skip_file", chosen_skip_file()},
        {"input", device_status(chosen_input_device(), shown.input_missing)},
        {"output", device_status(chosen_output_device(), shown.output_missing)},
        {"clock", {{"match", clock_match_name(shown.clock)}, {"drift_ppm", rounded(shown.drift_ppm, 1)}}},
        {"levels", {{"input", levels(shown.input_levels)}, {"output", levels(shown.output_levels)}}},
        {"message", last_message().text.empty() ? json(nullptr)
                                                : json{{"text", last_message().text}, {"at", last_message().at}}},
    };
}

// Device names and the skip file's path come from outside and need not be
// UTF-8: what is not is replaced rather than refused.
static std::string as_text(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

remote_answer remote_status()
{
    return {200, as_text(window_status())};
}

static remote_answer done(const char* what)
{
    return {200, as_text({{"done", what}, {"status", window_status()}})};
}

// `shown` is what the window showed; `otherwise` stands in when it showed nothing.
static remote_answer refused(const std::string& shown, const char* otherwise)
{
    json error = shown.empty() ? otherwise : shown;
    return {409, as_text({{"error", error}, {"status", window_status()}})};
}

// A press waits a little for the sound server; one that has not answered
// by then is answered as under way, and the status tells when it is done.
static remote_answer play()
{
    if (playing)
        return done("already playing");
    if (play_wanted())
        return done("starting: waiting for the sound server");
    hold_alerts();
    bool started = start_playing();
    std::string shown = release_held_alerts();
    if (!started)
        return refused(shown, "Play did not start.");
    play_button->value(1);
    return done(playing ? "started playing" : "starting: waiting for the sound server");
}

static remote_answer stop()
{
    if (!play_wanted())
        return done(stop_under_way() ? "stopping: waiting for the sound server" : "already stopped");
    stop_playing();
    return done(stop_under_way() ? "stopping: waiting for the sound server" : "stopped");
}

// A skip whose stream stopped on its own and was not yet seen by the tick is
// ended and started anew, as a press of Skip does then.
static remote_answer start_skipping()
{
    if (skipping())
        return done("already skipping");
    if (skip_wanted())
        return done("skip starting: waiting for the sound server");
    hold_alerts();
    skip_pressed(nullptr, nullptr);
    std::string shown = release_held_alerts();
    if (skipping())
        return done("skip started");
    if (skip_wanted())
        return done("skip starting: waiting for the sound server");
    return refused(shown, "Skip did not start.");
}

static remote_answer end_skipping()
{
    if (!skip_in_progress() && !skip_wanted())
        return done("not skipping");
    stop_skip();
    return done("skip ended");
}

static void show_delay(double seconds)
{
    delay_input->value(seconds);
    delay_slider->value(seconds);
}

remote_answer set_delay(double seconds)
{
    if (!(seconds >= shortest_remote_delay_seconds && seconds <= longest_remote_delay_seconds))
        return {400, as_text({{"error", "The delay must be from 0.01 to 3240 seconds."}, {"status", window_status()}})};
    if (!playing) {
        show_delay(seconds);
        return done("delay set");
    }
    if (!move_delay_to(seconds)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "While playing, the delay can be raised up to %.2f seconds; stop and play again for more.",
                      static_cast<double>(delay_line_room_frames()) / stream_sample_rate);
        return refused("", text);
    }
    show_delay(seconds);
    return done("moving to the delay");
}

remote_answer carry_out(remote_action action)
{
    switch (action) {
    case remote_action::play:
        return play();
    case remote_action::stop:
        return stop();
    case remote_action::skip_start:
        return start_skipping();
    case remote_action::skip_end:
        return end_skipping();
    }
    return {404, as_text({{"error", "No such action."}})};
}
