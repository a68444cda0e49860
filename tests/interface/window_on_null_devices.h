// A main window whose device lists hold the audio library's null devices, for
// driving the window and the engine together without a sound server. The
// window is built but never shown, so no display is needed.
#pragma once

#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>

#include "app/main_window.h"
#include "audio/device_lists.h"
#include "audio/engine_view.h"
#include "event_loop.h"
#include "test_devices.h"

// How many entries each list gets: the null device, listed again, so that
// positions past the first can be chosen. Every entry opens the one null
// device.
constexpr int null_entries = 3;

// A new main window, its lists filled as start-up fills them. The context is
// opened once per process; a window built before is deleted.
inline void build_window_on_null_devices()
{
    static ma_device_info capture[null_entries], playback[null_entries];
    static bool opened = false;
    if (!opened) {
        ma_device_info *playback_records, *capture_records;
        ma_uint32 playback_count, capture_count;
        open_test_context(ma_backend_null, nullptr, &playback_records, &playback_count, &capture_records,
                          &capture_count);
        for (int i = 0; i < null_entries; ++i) {
            capture[i] = capture_records[0];
            playback[i] = playback_records[0];
        }
        opened = true;
    }
    delete main_window;
    build_main_window();
    list_devices(list_input_device, capture, null_entries, "Null");
    list_devices(list_output_device, playback, null_entries, "Null");
}

// Fills the lists of the window anew with records of the test's own, in the
// order given, as start-up lists a sound server's devices. For tests that
// never open them.
inline void list_named_devices(const ma_device_info* capture, int capture_count, const ma_device_info* playback,
                               int playback_count)
{
    input_choice->clear();
    output_choice->clear();
    list_devices(list_input_device, capture, static_cast<ma_uint32>(capture_count), "Null");
    list_devices(list_output_device, playback, static_cast<ma_uint32>(playback_count), "Null");
}
