// A main window whose device lists hold the audio library's null devices, and
// a record of the alerts shown, for driving play control and the skip player
// without a sound server or a person to close alert boxes.
#pragma once

#include <string>
#include <vector>

// Builds the window and fills both lists from a null-backend context, once
// per process; then selects the first entry of each list again.
void set_up_null_devices();

// Alerts shown since the last call, oldest first.
std::vector<std::string> take_alerts();

// Runs the toolkit's loop (timers, posted handlers) for `seconds`, or until
// `done` returns true; event_loop_until returns whether it did.
void run_event_loop_for(double seconds);
bool event_loop_until(bool (*done)(), double seconds);
