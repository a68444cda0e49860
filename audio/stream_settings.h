// Stream settings: the periods and buffers asked of the sound server for a
// delay, and the devices' configurations built from them.
//
// They follow the backend the devices were opened on at Play (a search that
// makes the context anew leaves them as they were) and the delay line's
// delay. Called by whichever thread opens the Play's devices: the GUI thread,
// or a sound job handed the session (play_session.h); never by two at once.
// No audio callback calls anything here.
#pragma once

#include "miniaudio.h"

// Settles the backend that the settings are for, at each Play.
void choose_stream_settings(ma_backend backend);

// Whether the devices play on PulseAudio (PipeWire's server included).
bool on_pulseaudio();
// The delay the delay line holds, in seconds.
double line_delay_seconds();

// Whether a delay runs with long periods (PulseAudio, a second or more).
bool long_periods(double delay);
// The longest block either device moves at once for a delay, in seconds, as
// far as this program chooses it: the slack the delay line needs.
double longest_block_seconds(double delay);

ma_device_config capture_configuration(const ma_device_info* record);
ma_device_config playback_configuration(const ma_device_info* record);

// What the output's stream is to buffer and ask for, and how the line counts
// its stops, once `playback` is opened and before it starts.
void prepare_output(ma_device* playback);

// How long a device's blocks last: what the library settled on with the backend.
double capture_period_seconds(const ma_device& device);
double playback_period_seconds(const ma_device& device);
