// Work that waits for the sound server, done on a thread of its own: opening,
// starting, stopping and closing the devices for Play, Stop and Skip, looking
// for a missing device, closing a lost one, opening it again, connecting to a
// server that restarted, starting the output. The GUI thread hands such work
// over and takes up what it did later, so that a server that stalls holds up
// nothing on the GUI thread: the window answers and the meters move meanwhile.
//
// One job at a time, in the order they were handed over; the next starts only
// once the one before has been taken up. From its hand-over until it is taken
// up the job alone uses audio_context and what it was given (a session and
// its devices); the GUI thread leaves them be. All here is called on the GUI
// thread.
#pragma once

#include <functional>

// Hands `work` over: it runs on a thread of its own once every job handed
// over before it has been taken up; once it is through, take_up_sound_job
// runs `take_up` on the GUI thread.
void start_sound_job(std::function<void()> work, std::function<void()> take_up);

// Whether a job has been handed over and not yet taken up.
bool sound_job_busy();

// Takes up the jobs that have finished, oldest first: collects each (from
// then on the GUI thread sees all that it did, and may use what it was given
// again), runs its take-up, then starts the next.
void take_up_sound_job();

// Waits up to `seconds`, in all, for the jobs handed over, taking each up as
// it finishes; true when none is left. For a press: the usual answer comes
// within it and the press ends as though made at once, while a server that
// stalls keeps the window waiting no longer than this.
bool settle_sound_jobs(double seconds);
