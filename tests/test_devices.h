// Device records and audio contexts for tests that need devices but no sound
// server: the engine's tests and the window's.
#pragma once

#include <cstring>
#include <string>

#include <FL/Fl.H>

#include "audio/device_lists.h"

// A device record that carries nothing but its name.
inline ma_device_info record_named(const std::string& name)
{
    ma_device_info record;
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.name, name.c_str(), sizeof record.name - 1);
    return record;
}

// Opens audio_context on `backend` with `configuration` (may be null) and
// hands out its device records, which stay valid for the process. Device
// threads hand their work over with Fl::awake, which needs the toolkit's
// thread support, so this turns it on first.
inline void open_test_context(ma_backend backend, const ma_context_config* configuration,
                              ma_device_info** playback, ma_uint32* playback_count,
                              ma_device_info** capture, ma_uint32* capture_count)
{
    Fl::lock();
    audio_context_ready = ma_context_init(&backend, 1, configuration, &audio_context) == MA_SUCCESS;
    *playback = *capture = nullptr;
    *playback_count = *capture_count = 0;
    ma_context_get_devices(&audio_context, playback, playback_count, capture, capture_count);
}
