#include "audio/device_lists.h"

#include <cstdio>
#include <vector>

#include "audio/device_streams.h"
#include "audio/engine_view.h"

ma_context audio_context;
std::atomic<bool> audio_context_ready{false};

// What the context reached and listed, kept by the GUI thread (or the sound
// job it hands the context to, which renews it).
struct device_listing {
    // The backend the context first reached, which a new context keeps to.
    bool context_reached = false;
    ma_backend context_backend = ma_backend_null;
    // The lists' records, copied from the context's array: they outlive a
    // context made anew.
    std::vector<ma_device_info> inputs, outputs;
};
static device_listing listing;

void device_entry_text(const ma_device_info& record, const char* backend_name, char* text)
{
// A longer text is cut on purpose, which g++ would warn of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    std::snprintf(text, device_entry_bytes, "%s (%s)", record.name, backend_name);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

void list_devices(void (*add)(const char* text, const ma_device_info* record),
                  const ma_device_info* records, ma_uint32 count, const char* backend_name)
{
    char text[device_entry_bytes];
    for (ma_uint32 i = 0; i < count; ++i) {
        device_entry_text(records[i], backend_name, text);
        add(text, &records[i]);
    }
}

void fill_device_lists()
{
    audio_context_ready = ma_context_init(nullptr, 0, nullptr, &audio_context) == MA_SUCCESS;
    if (!audio_context_ready)
        show_alert("Failed to initialize context.\n");
    listing.context_reached = audio_context_ready;
    listing.context_backend = audio_context.backend;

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

    listing.inputs.assign(capture_records, capture_records + capture_count);
    listing.outputs.assign(playback_records, playback_records + playback_count);
    list_devices(list_input_device, listing.inputs.data(), capture_count, backend_name);
    list_devices(list_output_device, listing.outputs.data(), playback_count, backend_name);
}

// Only a context that once reached its backend is made anew: one that never
// did has nothing to keep to, and the user was told to start again.
bool renew_audio_context()
{
    if (!listing.context_reached)
        return false;
    if (audio_context_ready) {
        ma_context_uninit(&audio_context);
        forget_sound_library();
    }
    ma_backend backend = listing.context_backend;
    audio_context_ready = ma_context_init(&backend, 1, nullptr, &audio_context) == MA_SUCCESS;
    return audio_context_ready;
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
