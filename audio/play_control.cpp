#include "audio/play_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>

#include "audio/delay_line.h"
#include "audio/device_lists.h"
#include "audio/engine_view.h"
#include "audio/level_meters.h"
#include "audio/stopwatch.h"

bool playing = false;
bool output_started = false;
ma_timer fill_timer;
ma_device capture_device;
ma_device playback_device;

static ma_device_config capture_configuration(const ma_device_info* record)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_capture;
    configuration.sampleRate = stream_sample_rate;
    configuration.dataCallback = capture_data;
    configuration.notificationCallback = capture_notification;
    configuration.capture.pDeviceID = &record->id;
    configuration.capture.format = ma_format_f32;
    configuration.capture.channels = stream_channels;
    return configuration;
}

static ma_device_config playback_configuration(const ma_device_info* record)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_playback;
    configuration.sampleRate = stream_sample_rate;
    configuration.dataCallback = playback_data;
    configuration.notificationCallback = playback_notification;
    configuration.playback.pDeviceID = &record->id;
    configuration.playback.format = ma_format_f32;
    configuration.playback.channels = stream_channels;
    return configuration;
}

static void refuse_start(const char* message)
{
    show_alert(message);
    put_play_button_out();
}

// Whether both devices can be had at all; tells the user what to do if not.
static bool devices_chosen(const ma_device_info* input, const ma_device_info* output)
{
    if (!audio_context_ready) {
        refuse_start("No sound system could be reached when Lagorin started, so no device can "
                     "be opened.\nStart the sound system, then start Lagorin again.");
        return false;
    }
    if (!input) {
        refuse_start("No input device is selected.\nChoose one in the Input Device list, then "
                     "press Play again.");
        return false;
    }
    if (!output) {
        refuse_start("No output device is selected.\nChoose one in the Output Device list, then "
                     "press Play again.");
        return false;
    }
    return true;
}

static void report_delay_line_failure(ma_result result, double delay)
{
    char message[256];
    if (result == MA_INVALID_ARGS) {
        std::snprintf(message, sizeof message,
                      "A delay of %g seconds cannot be held.\nThe delay must be at least 0.001 "
                      "and at most %g seconds.",
                      delay, longest_delay_seconds());
    } else {
        std::snprintf(message, sizeof message,
                      "There is not enough memory for a delay of %g seconds.\nChoose a shorter "
                      "delay and press Play again.",
                      delay);
    }
    refuse_start(message);
}

// Closes what a failed start opened, newest first, and tells the user.
static bool abandon_start(const char* message, bool capture_opened, bool playback_opened)
{
    show_alert(message);
    if (playback_opened)
        ma_device_uninit(&playback_device);
    if (capture_opened)
        ma_device_uninit(&capture_device);
    release_delay_line();
    put_play_button_out();
    return false;
}

bool start_playing()
{
    if (playing)
        return false;
    output_started = false;

    double delay = chosen_delay_seconds();
    const ma_device_info* input = chosen_input_device();
    const ma_device_info* output = chosen_output_device();
    if (!devices_chosen(input, output))
        return false;

    show_fill_range(static_cast<float>(delay));

    ma_result created = create_delay_line(delay);
    if (created != MA_SUCCESS) {
        report_delay_line_failure(created, delay);
        return false;
    }

    ma_device_config capture = capture_configuration(input);
    if (ma_device_init(&audio_context, &capture, &capture_device) != MA_SUCCESS)
        return abandon_start("Failed to initialize capture device.\n", false, false);

    ma_device_config playback = playback_configuration(output);
    if (ma_device_init(&audio_context, &playback, &playback_device) != MA_SUCCESS)
        return abandon_start("Failed to open playback device.\n", true, false);

    zero_peaks();

    if (ma_device_start(&capture_device) != MA_SUCCESS)
        return abandon_start("Failed to start recording device.\n", true, true);
    stopwatch_start(&fill_timer);

    playing = true;
    show_playing(true);
    return true;
}

void stop_playing()
{
    // Each uninit returns only after the device's thread has ended, so no
    // callback can reach the delay line once both are through.
    close_device(&capture_device);
    close_device(&playback_device);
    release_delay_line();
    playing = false;

    show_fill(0.0f);
    show_playing(false);
}

// A capture device that stopped on its own (unplugged) leaves `playing` set;
// the press then stops everything, so the next press can start afresh.
void play_pressed(Fl_Widget*, void*)
{
    if (ma_device_is_started(&capture_device) || playing)
        stop_playing();
    else
        start_playing();
}

// The output starts once the delay has passed on the stopwatch and the delay
// line holds the whole delay. Capture devices can take a while to deliver
// their first frames; starting on the stopwatch alone would make the heard
// delay that much shorter than the one set.
static void fill_step()
{
    double elapsed = stopwatch_seconds(&fill_timer);
    double delay = chosen_delay_seconds();
    ma_uint64 stored = delay_line_stored_frames();
    if (elapsed >= delay && stored >= delay_line_capacity()) {
        show_fill(static_cast<float>(delay));
        output_started = true;
        if (ma_device_start(&playback_device) != MA_SUCCESS)
            show_alert("Failed to start playback device.\n");
        return;
    }
    double stored_seconds = static_cast<double>(stored) / stream_sample_rate;
    show_fill(static_cast<float>(std::min(stored_seconds, delay)));
}

void tick(void*)
{
    if (playing) {
        if (!output_started)
            fill_step();
        update_meters();
    }
    Fl::repeat_timeout(0.01, tick, nullptr);
}
