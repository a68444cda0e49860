// Play control: Play/Stop and the window's tick.
//
// While playing, the tick also watches both devices: one that stops without
// being asked is shown missing, closed, and opened again once the system
// lists it (by its id, else by its name); the delay line and the other device
// carry on.
//
// Everything here runs on the GUI thread, but for the search for missing
// devices and the output's start, which wait for the sound server and run as
// sound jobs (sound_job.h). The devices' own threads run the callbacks of delay_line.h.
#pragma once

#include "miniaudio.h"

class Fl_Widget;

extern bool playing;         // from a successful start to the stop sequence
extern bool output_started;  // the playback start has been made since the last start
extern ma_timer fill_timer;  // how long the delay line has been filling
extern ma_device capture_device;
extern ma_device playback_device;  // the skip player sets its master volume

// Whether the delayed output's device may be touched: false while it is
// missing, when it may be closed or opened by a search on a thread of its
// own. A returning output takes its volume from the skip as it comes back.
bool delayed_output_present();

// Starts capturing into a new delay line; the tick starts the output once the
// delay has passed. False when already playing or when a step failed (the
// user has been told and nothing of the attempt is left open).
bool start_playing();

// Stops both devices, frees the delay line and gives the controls back.
void stop_playing();

void play_pressed(Fl_Widget*, void*);

// The tick runs while playing or skipping and stops itself otherwise;
// keep_ticking starts it unless it is already due.
void tick(void*);
void keep_ticking();
