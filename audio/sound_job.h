// Work that waits for the sound server, done on a thread of its own: looking
// for a missing device, closing a lost one, opening it again, connecting to a
// server that restarted, starting the output. The tick hands such work over
// and takes up what it did on a later tick, so that a server that stalls
// holds up nothing on the GUI thread: the window answers and the meters move
// meanwhile.
//
// One job at a time. From its start until it is taken up or dropped the job
// alone uses audio_context and the devices it was given; the GUI thread
// leaves them be. All here is called on the GUI thread.
#pragma once

#include <functional>

// Starts `work` on a thread of its own; once it is through, take_up_sound_job
// hands it to `take_up`. No job may be busy.
void start_sound_job(std::function<void()> work, void (*take_up)());

// Whether a job was started and has not been taken up or dropped yet.
bool sound_job_busy();

// Takes up the busy job if it has finished: collects it (from then on the
// GUI thread sees all that it did, and may use the context again), then runs
// its take-up.
void take_up_sound_job();

// Waits until the busy job, if any, has finished, and leaves it to be taken
// up. For a press that must open a device on the context: it waits as long
// as the server holds the job up.
void wait_for_sound_job();

// Waits for the busy job, if any, and collects it without its take-up: what
// it opened is the caller's to close.
void drop_sound_job();
