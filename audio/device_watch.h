// Devices that stop without being asked, and finding a device again.
//
// The watch is polled on the GUI thread: a device thread reports nothing
// here. The search waits for the sound server, and runs in a sound job.
#pragma once

#include "miniaudio.h"

// Whether a device that was started has stopped without being asked: the
// library has stopped it (its device went away), or the sound server has
// ended its stream. A suspended device is not lost: it goes on by itself once
// resumed, and nothing needs closing.
bool device_lost(ma_device* device);

// Looks for the device of `record` among the devices of `type` the system
// lists now: the very device (its id) where it is listed, else the first of
// its name (a card plugged into another port), and copies its record into
// `found`. Two devices of one name (two cards of one make) are common, and
// by name alone a lost one could come back as its twin. The records the
// device lists hold are not touched. The thread that uses audio_context.
bool find_device_again(ma_device_type type, const ma_device_info& record, ma_device_info* found);
