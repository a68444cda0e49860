// What the audio engine needs from the window, and what it shows there.
//
// The engine declares these and includes no widget. The application defines
// them once, on its widgets (app/engine_widgets.cpp); the engine's tests, the
// benchmark and the fuzzers define them on a recording of their own.
//
// Every function here is called on the GUI thread only. A device thread never
// calls one: it hands its work to the GUI thread first (audio/gui_thread.h).
#pragma once

#include "miniaudio.h"

// What the user has chosen. A device is null when its list has no selected
// entry; the delay is the number field's value, neither clamped nor rounded.
double chosen_delay_seconds();
const ma_device_info* chosen_input_device();
const ma_device_info* chosen_output_device();
const char* chosen_skip_file();

// Appends an entry to a device list: `text` as it stands (the list keeps its
// own copy) and the record that opening the entry's device uses.
void list_input_device(const char* text, const ma_device_info* record);
void list_output_device(const char* text, const ma_device_info* record);

// Shows `text` as it stands, never read as a format, in a box the user
// closes. The engine's messages and the window's own go the same way.
void show_alert(const char* text);

// The level of each channel, linear (1.0 is full scale). A level above 1.0
// shows full, one of 0 or below shows empty.
void show_input_levels(float left, float right);
void show_output_levels(float left, float right);

// The fill bar: its range runs from 0 to the delay being filled; its value is
// how many seconds of it the delay line holds.
void show_fill_range(float delay_seconds);
void show_fill(float seconds);

// How the input's clock and the output's stand (audio/delay_keeper.h), told
// on the fill bar without a change to the layout: still being measured, run
// together (nothing is resampled), apart by `drift_ppm` and followed, or too
// far apart to follow.
enum class clock_match { measuring, together, followed, too_far };
void show_clock_match(clock_match match, double drift_ppm);

// Playing: the delay and both device lists are locked and Play reads "Stop".
// Stopped: they are free again, and Play reads "Play" and is out.
void show_playing(bool playing);
// A start that was refused or failed: Play, which lit itself when pressed,
// goes out.
void put_play_button_out();

// A chosen device that went away while playing, shown on its list's entry
// until it is back; no box waits for the user. Stop clears it.
void show_input_missing(bool missing);
void show_output_missing(bool missing);

// Skip lit while a skip file plays, out otherwise.
void show_skipping(bool skipping);
