// Devices that stop without being asked, and finding a device again by name.
//
// GUI thread only. The watch is polled: a device thread reports nothing here.
#pragma once

#include "miniaudio.h"

// Whether a device that was started has stopped without being asked: the
// library has stopped it (its device went away), or the sound server has
// ended its stream. A suspended device is not lost: it goes on by itself once
// resumed, and nothing needs closing.
bool device_lost(ma_device* device);

// Looks for a device of `type` whose name is `name` among those the system
// lists now, and copies its record into `found`. The records the device
// lists hold are not touched.
bool find_device_named(ma_device_type type, const char* name, ma_device_info* found);
