// The audio library's null devices in the engine's device lists, and the
// toolkit's event loop, for driving play control and the skip player without
// a sound server, a window or a person to close alert boxes.
#pragma once

#include "miniaudio.h"
#include "event_loop.h"
#include "recording_view.h"

// Opens a null-backend context and lists its devices in the view, once per
// process; then chooses the first device of each list again and clears the
// alerts.
void set_up_null_devices();

// What set_up_null_devices does, on any backend: opens audio_context on
// `backend` with `configuration` (may be null) and lists its devices in the
// view under `backend_name`, the first time it is called in the process; then,
// every time, chooses the first device of each list and clears the alerts.
void set_up_test_devices(ma_backend backend, const ma_context_config* configuration,
                         const char* backend_name);

