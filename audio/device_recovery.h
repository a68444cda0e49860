// Device loss and recovery while playing: a device of the Play that stops
// without being asked is shown missing, closed, and opened again once the
// system lists it (by its id, else by its name); the delay line and the other
// device carry on.
//
// The watch runs on the GUI thread, on every tick while playing, on the
// session of the Play (play_session.h). The search for missing devices waits
// for the sound server and runs as a sound job (sound_job.h) handed the
// session: it closes what was lost, makes the context anew should the server
// have gone, and opens what it finds; the tick takes up what it found.
#pragma once

#include "audio/play_session.h"

// Marks a device that went away missing, keeps the line moving while one is,
// and now and then has a search look for what is missing. Play control, which
// owns the delayed output's mute and its start, tells whether the output is
// muted (a skip plays: the context is then not made anew under it), and has
// `output_returned` called on an output opened again, before it is watched
// as back.
void watch_devices(play_session& s, bool output_muted, void (*output_returned)(play_session&));

// The output is lost (or its start failed): watched as lost from here on,
// and opened again as it is found.
void lose_output(play_session& s);
