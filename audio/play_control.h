// Play control: Play/Stop, the window's tick and the delayed output's mute.
//
// A Play's state is one session (play_session.h). On each tick while playing,
// device recovery (device_recovery.h) watches both devices and brings lost
// ones back, the start's latency is measured (start_latency.h), and the
// output is started once the delay has filled; the stream settings
// (stream_settings.h) say what the devices ask of the sound server.
//
// Everything here is called on the GUI thread. What waits for the sound
// server (opening, starting and closing the devices, the search for missing
// ones, the output's start) runs as sound jobs (sound_job.h), so that a press
// shows at once and takes effect as the server answers. The devices' own
// threads run the callbacks of delay_line.h.
#pragma once

#include <functional>

#include "miniaudio.h"

class Fl_Widget;

extern bool playing;         // from a successful start to a press of Stop
extern bool output_started;  // the playback start has been made since the last start
extern ma_timer fill_timer;  // how long the delay line has been filling
extern ma_device capture_device;
extern ma_device playback_device;  // its master volume is the skip's mute

// Whether the delayed output's device may be touched: false while it is
// missing, when it may be closed or opened by a search on a thread of its
// own, and while a Play's devices are being opened or closed.
bool delayed_output_present();

// Mutes the delayed output while a skip's file plays, or gives it back: from
// now on, and what its stream already holds is written again at the new
// volume, so that the delayed sound goes silent as the file starts and comes
// back as it ends, however much the stream buffers. An output that returns
// meanwhile comes back muted; one that Play opens is heard. The tick runs
// while the output is muted.
void mute_delayed_output(bool muted);
bool delayed_output_muted();

// Starts capturing into a new delay line; the tick starts the output once the
// delay has passed. The devices are opened by a sound job: the call waits a
// fifth of a second at most for it, and returns with the start under way if
// the server has not answered by then. During a Stop, the start follows
// once the Stop is through. False when already playing or starting, or when
// a step failed (the user has been told and nothing of the attempt is left
// open).
bool start_playing();

// Stops both devices, frees the delay line and gives the controls back. The
// controls show it at once; the devices are closed by a sound job, as the
// server lets them, and the call waits a fifth of a second at most for it.
// A start under way is called off, and so is one waiting for a Stop.
void stop_playing();

// Whether a Play is wanted: started, under way, or waiting for a Stop.
bool play_wanted();
// Whether a Stop waits for the sound server to close the devices.
bool stop_under_way();

void play_pressed(Fl_Widget*, void*);

// Hands a press's work that waits for the sound server to a sound job, has
// the tick take it up, and waits a fifth of a second at most for it: a
// server that answers at all answers sooner, and the press ends as though
// made at once.
void hand_over_press(std::function<void()> work, std::function<void()> take_up);

// The tick runs while playing, while the delayed output is muted and while a
// sound job waits to be taken up, and stops itself otherwise; keep_ticking
// starts it unless it is already due.
void tick(void*);
void keep_ticking();

// Has the tick also call `watch` (the skip's device watch) each time it runs.
void watch_on_every_tick(void (*watch)());
