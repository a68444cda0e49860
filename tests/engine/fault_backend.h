// Devices that fail when a test says so: a backend of the audio library's own
// kind (ma_backend_custom) that imitates its null backend, one capture and one
// playback device running on a timer, and obeys the faults a test arms.
//
// A capture device delivers a square wave at half scale, so that whatever the
// engine shows of it (the meters) can be told from silence. A playback device
// takes its frames and drops them.
//
// The device threads are the library's own; the faults reach them the way
// the library's failures do:
// - an init fault makes ma_device_init fail, before any thread exists;
// - a start fault makes ma_device_start fail and leaves the device stopped;
// - a stop fault makes a period of the running device fail, as reading from
//   an unplugged device does: the library ends its device loop, sends the
//   stopped notification on the device's thread and marks the device stopped;
// - a slow fault makes an init, a start, or a listing of the devices, wait
//   for slow_call_seconds before it goes on as usual, as a sound server that
//   stalls does;
// - a held fault makes an init, a start, a stop or an uninit wait until the
//   test releases it, as a sound server that was stopped (SIGSTOP) holds each
//   call until it goes on.
//
// Arming, clearing and waiting run on the test's (GUI) thread.
#pragma once

#include <functional>

#include "miniaudio.h"

enum class device_fault {
    init_fails,
    start_fails,
    stops_on_its_own,
    init_is_slow,
    start_is_slow,
    listing_is_slow,  // any listing, whatever the plan's direction and device
    init_is_held,
    start_is_held,
    stop_is_held,
    uninit_is_held,
};

constexpr double slow_call_seconds = 1.5;

// One fault: it hits the `nth` event of its kind (an init, a start, a period
// of running) on a device of `direction` that `device` accepts (any device of
// that direction when it is null), counted from when it was armed, and only
// that one; or, with `every`, that one and every one after it, until the
// faults are cleared. The capture and the delayed output are told apart by direction;
// the delayed output and the skip player, both playback, by the device
// (&playback_device, &skip_device).
struct fault_plan {
    device_fault fault;
    ma_device_type direction;
    int nth = 1;
    std::function<bool(const ma_device*)> device;
    bool every = false;
};

void arm_fault(const fault_plan& plan);
// Faults armed that have not hit yet, and forgetting them; clearing also
// releases the calls held.
int faults_pending();
void clear_faults();

// Waits until `count` calls are held by held faults; false if they are not
// within `seconds`. Then lets every held call go on.
bool wait_for_held_calls(int count, double seconds = 5.0);
void release_held_calls();

// Makes a running device stop on its own at its next period, then waits,
// without running the event loop, until the library has marked it stopped
// (so its stop notification has run and posted whatever it posts, and none
// of it has been handled yet). False when it was not running, or is not
// stopped within `seconds`.
bool stop_on_its_own(ma_device* device, double seconds = 5.0);

// Opens the audio context on these devices in place of the null backend and
// lists them in the view, once per process; then chooses the first device of
// each list again, clears the alerts and forgets any armed fault.
void set_up_fault_devices();
