#include "null_backend.h"

#include <chrono>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>

#include "app/alert.h"
#include "app/main_window.h"
#include "audio/device_lists.h"

static std::vector<std::string> alerts;

static void record_alert(const char* text)
{
    alerts.emplace_back(text);
}

void set_up_null_devices()
{
    static bool done = false;
    if (!done) {
        Fl::lock();
        set_alert_function(record_alert);
        build_main_window();
        ma_backend null_backend = ma_backend_null;
        audio_context_ready = ma_context_init(&null_backend, 1, nullptr, &audio_context) == MA_SUCCESS;
        ma_device_info* playback = nullptr;
        ma_device_info* capture = nullptr;
        ma_uint32 playback_count = 0, capture_count = 0;
        ma_context_get_devices(&audio_context, &playback, &playback_count, &capture, &capture_count);
        add_device_items(input_choice, capture, capture_count, "Null");
        add_device_items(output_choice, playback, playback_count, "Null");
        done = true;
    }
    input_choice->value(0);
    output_choice->value(0);
    alerts.clear();
}

std::vector<std::string> take_alerts()
{
    std::vector<std::string> taken;
    taken.swap(alerts);
    return taken;
}

void run_event_loop_for(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        Fl::wait(0.005);
}

bool event_loop_until(bool (*done)(), double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        Fl::wait(0.005);
    }
    return true;
}
