// The audio context of the process and the two device lists.
//
// fill_device_lists() runs once, on the GUI thread, during start-up. The device
// records it lists belong to audio_context and stay valid until the process
// ends; each list item carries the address of one as its user data.
#pragma once

#include "miniaudio.h"

class Fl_Choice;

extern ma_context audio_context;
extern bool audio_context_ready;  // false when the context failed at start-up

void fill_device_lists();

// Appends one item a record to `list`, in the order given: the text
// "name (backend)", cut to 253 bytes, and the record's address as user data.
void add_device_items(Fl_Choice* list, ma_device_info* records, ma_uint32 count,
                      const char* backend_name);

// Stops a device opened on audio_context, then closes it; does nothing to a
// device that is not open. Returns once the device's thread has ended and its
// stop notification has run. GUI thread.
void close_device(ma_device* device);

// The device record of the list's selected item, or null when nothing is
// selected (an empty list, or a position past its end). GUI thread.
const ma_device_info* selected_device(const Fl_Choice* list);
