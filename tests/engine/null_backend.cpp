/*
 * Fills the view's device lists from a context on the given backend and puts the device choices
 * back to a known start for each test.
 */
#include "null_backend.h"

#include "audio/engine_view.h"
#include "test_devices.h"

void set_up_null_devices()
{
    set_up_test_devices(ma_backend_null, nullptr, "Null");
}

void set_up_test_devices(ma_backend backend, const ma_context_config* configuration,
                         const char* backend_name)
{
    // Kept for the whole process, so a later call with another backend or name opens nothing and
    // leaves the first lists standing.
    static bool done = false;
    if (!done) {
        ma_device_info *playback, *capture;
        ma_uint32 playback_count, capture_count;
        open_test_context(backend, configuration, &playback, &playback_count, &capture, &capture_count);
        list_devices(list_input_device, capture, capture_count, backend_name);
        list_devices(list_output_device, playback, playback_count, backend_name);
        done = true;
    }
    view.input = view.input_list.empty() ? nullptr : view.input_list[0].record;
    view.output = view.output_list.empty() ? nullptr : view.output_list[0].record;
    view.alerts.clear();
}
