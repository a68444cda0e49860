#include "null_backend.h"

#include <FL/Fl.H>

#include "audio/device_lists.h"
#include "audio/engine_view.h"

void set_up_null_devices()
{
    set_up_test_devices(ma_backend_null, nullptr, "Null");
}

void set_up_test_devices(ma_backend backend, const ma_context_config* configuration,
                         const char* backend_name)
{
    static bool done = false;
    if (!done) {
        // Device threads hand their work over with Fl::awake, which needs
        // the toolkit's thread support.
        Fl::lock();
        audio_context_ready = ma_context_init(&backend, 1, configuration, &audio_context) == MA_SUCCESS;
        ma_device_info* playback = nullptr;
        ma_device_info* capture = nullptr;
        ma_uint32 playback_count = 0, capture_count = 0;
        ma_context_get_devices(&audio_context, &playback, &playback_count, &capture, &capture_count);
        list_devices(list_input_device, capture, capture_count, backend_name);
        list_devices(list_output_device, playback, playback_count, backend_name);
        done = true;
    }
    view.input = view.input_list.empty() ? nullptr : view.input_list[0].record;
    view.output = view.output_list.empty() ? nullptr : view.output_list[0].record;
    view.alerts.clear();
}
