#include "audio/device_lists.h"

#include <cstdio>

#include <FL/Fl_Choice.H>

#include "app/alert.h"
#include "app/main_window.h"

ma_context audio_context;
bool audio_context_ready = false;

// The text goes in through replace(), which takes it as it stands. add() would
// read it as menu syntax: a slash would open a submenu, a leading underscore
// draw a divider, and a second device of the same name would reuse the first
// one's item.
void add_device_items(Fl_Choice* list, ma_device_info* records, ma_uint32 count,
                      const char* backend_name)
{
    char text[254];
    for (ma_uint32 i = 0; i < count; ++i) {
        int index = list->add("", 0, nullptr, &records[i], 0);
        std::snprintf(text, sizeof text, "%s (%s)", records[i].name, backend_name);
        list->replace(index, text);
    }
}

void fill_device_lists()
{
    audio_context_ready = ma_context_init(nullptr, 0, nullptr, &audio_context) == MA_SUCCESS;
    if (!audio_context_ready)
        show_alert("Failed to initialize context.\n");

    const char* backend_name = ma_get_backend_name(audio_context.backend);

    ma_device_info* playback_records = nullptr;
    ma_uint32 playback_count = 0;
    ma_device_info* capture_records = nullptr;
    ma_uint32 capture_count = 0;
    // A context that failed to start answers this with an error too.
    if (!audio_context_ready ||
        ma_context_get_devices(&audio_context, &playback_records, &playback_count, &capture_records,
                               &capture_count) != MA_SUCCESS) {
        show_alert("Failed to retrieve device information.\n");
        return;
    }

    add_device_items(input_choice, capture_records, capture_count, backend_name);
    add_device_items(output_choice, playback_records, playback_count, backend_name);
}

// The library's uninit does not stop a running device first, and its
// PulseAudio thread notices the close only when its stream next wakes it; the
// stream of a device that has gone away never does, so the uninit alone would
// wait forever. The stop wakes the thread.
void close_device(ma_device* device)
{
    ma_device_stop(device);
    ma_device_uninit(device);
}

const ma_device_info* selected_device(const Fl_Choice* list)
{
    const Fl_Menu_Item* item = list->mvalue();
    return item ? static_cast<const ma_device_info*>(item->user_data()) : nullptr;
}
