// The audio context of the process and the two device lists.
//
// fill_device_lists() runs once, on the GUI thread, during start-up. The device
// records it lists are copies of the context's, which stay valid until the
// process ends, whatever becomes of the context; each list entry carries the
// address of one.
#pragma once

#include <atomic>
#include <cstddef>

#include "miniaudio.h"

extern ma_context audio_context;
// False while the context is not to be used. A search on a thread of its
// own makes the context anew (sound_job.h), so it is read from any thread.
extern std::atomic<bool> audio_context_ready;

void fill_device_lists();

// Closes the context and makes it anew on the backend it first reached: a
// sound server that restarted or crashed leaves the old one's connection
// dead, and nothing can be listed or opened through it again. No device may
// be open on the context. False while the backend cannot be reached (the
// server is not back yet): audio_context_ready is then false until a later
// call succeeds. The thread that uses the context (the GUI thread, or a
// sound job).
bool renew_audio_context();

// The text of a device's list entry: "name (backend)", cut to 253 bytes, even
// inside a multi-byte character. `text` holds at least 254 bytes.
constexpr std::size_t device_entry_bytes = 254;
void device_entry_text(const ma_device_info& record, const char* backend_name, char* text);

// Lists one entry a record, in the order given, with `add` (list_input_device
// or list_output_device of the engine view).
void list_devices(void (*add)(const char* text, const ma_device_info* record),
                  const ma_device_info* records, ma_uint32 count, const char* backend_name);

// Stops a device opened on audio_context, then closes it; does nothing to a
// device that is not open. Returns once the device's thread has ended and its
// stop notification has run. The GUI thread, or a sound job given the device.
void close_device(ma_device* device);
