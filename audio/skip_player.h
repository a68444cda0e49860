// The skip player: plays the WAV file named in the skip field on the chosen
// output device, with the delayed stream muted underneath.
//
// skip_pressed, start_skip, stop_skip, skip_finished, the watch and the
// questions run on the GUI thread; skip_data and skip_stopped run on the skip
// device's thread, where they touch only the decoder and call nothing of the
// toolkit but Fl::awake. The decoder is opened and closed on the GUI thread
// only. Opening, starting and closing the skip's device wait for the sound
// server and run as sound jobs (sound_job.h): a press shows at once, waits a
// fifth of a second at most, and takes effect as the server answers.
#pragma once

#include "miniaudio.h"

class Fl_Widget;

extern ma_device skip_device;
extern ma_decoder skip_decoder;

// Plays the chosen file; during the end of a skip, once that end is through.
void start_skip();

// Opens skip_decoder on `path`, converting to the stream format. On failure
// the user is told and the Skip button goes out. GUI thread.
bool open_skip_file(const char* path);
// Closes skip_decoder if it is open. GUI thread, while no device reads it.
void close_skip_decoder();

void skip_pressed(Fl_Widget*, void*);
// Ends the skip under way, if any, as a press of the lit Skip does, and puts
// Skip out.
void stop_skip();
void skip_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void skip_stopped(ma_device* device);

// Handles an end notice. `skip_number` names the skip that posted it; a notice
// of a skip that has already ended is ignored.
void skip_finished(void* skip_number);

// Whether a skip is on or being started: its device is open, or being
// opened, and the delayed output muted.
bool skip_in_progress();

// Whether the skip's file is playing: its device was started and still runs.
bool skip_sounding();

// Whether a skip is wanted: playing, being started, or to follow an end
// under way.
bool skip_wanted();

// Ends a skip whose device stopped on its own. GUI thread, on every tick.
void watch_skip_device();
