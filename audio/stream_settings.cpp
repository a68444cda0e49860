#include "audio/stream_settings.h"

#include <algorithm>
#include <cstring>

#include "audio/delay_line.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"
#include "audio/device_lists.h"
#include "audio/device_streams.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/stream_format.h"

// What the settings are for, chosen at Play.
struct stream_choice {
    ma_backend backend = ma_backend_null;
};
static stream_choice chosen;

void choose_stream_settings(ma_backend backend)
{
    chosen = stream_choice{};
    chosen.backend = backend;
}

// A delay needs no low latency: the start takes what the streams buffer off
// the line, as the sound server measures it, so the heard delay stays the
// delay whatever the devices buffer. On PulseAudio, delays of a second or
// more run with 200 ms periods for both devices, so that the server and both
// device threads wake a few times a second, and the blocks come evenly, as
// the delay keeper's measurement of the fill needs. Shorter delays keep
// miniaudio's periods for capture and a twentieth of the delay, from 25 to
// 50 ms, for playback. Other backends keep their defaults, WASAPI aside
// (wasapi_periods below). What was measured: docs/measurements.md, "Play
// control's stream settings".
static constexpr double shortest_delay_for_long_periods = 1.0;  // seconds
static constexpr ma_uint32 long_period_milliseconds = 200;
static constexpr double short_playback_period_milliseconds = 25.0;
static constexpr double longest_short_period_milliseconds = 50.0;

bool on_pulseaudio()
{
    return chosen.backend == ma_backend_pulseaudio;
}

double line_delay_seconds()
{
    return static_cast<double>(delay_line_capacity()) / stream_sample_rate;
}

bool long_periods(double delay)
{
    return on_pulseaudio() && delay >= shortest_delay_for_long_periods;
}

double longest_block_seconds(double delay)
{
    return long_periods(delay) ? long_period_milliseconds / 1000.0 : 0.0;
}

static ma_uint32 playback_period_milliseconds();

// With long periods the playback stream buffers half a second, or 35 % of
// the delay, and the server asks for a quarter of that at a time: the
// output's sink then wakes less often, and the line keeps room for a capture
// block that comes late (docs/measurements.md, "Play control's stream
// settings"). A skip's switch does not wait for what the stream holds
// (skip_player.cpp).
static constexpr double long_playback_buffer_seconds = 0.5;
static constexpr double long_playback_buffer_share = 0.35;  // of the delay, at most

static double long_playback_buffer(double delay)
{
    return std::min(long_playback_buffer_seconds, delay * long_playback_buffer_share);
}

// On PipeWire, shorter delays ask for a tenth of a second, requested a
// period at a time, where the delay leaves room for it: with one period the
// stream ran dry there and the heard delay came out short. PulseAudio keeps
// the one period, with which its output starts on time (docs/measurements.md,
// "Play control's stream settings").
static constexpr double short_playback_buffer_seconds = 0.1;
static constexpr double short_playback_buffer_share = 0.4;  // of the delay, at most

static double playback_buffer_seconds(double delay, bool on_pipewire)
{
    if (long_periods(delay))
        return long_playback_buffer(delay);
    const double buffer = std::min(short_playback_buffer_seconds, delay * short_playback_buffer_share);
    return on_pipewire && buffer >= 2.0 * playback_period_milliseconds() / 1000.0 ? buffer : 0.0;
}

static double playback_request_seconds(double delay)
{
    if (long_periods(delay))
        return long_playback_buffer(delay) / 4.0;
    return playback_period_milliseconds() / 1000.0;
}

// On WASAPI the output is heard where the stream's padding says, which
// moves by a period whenever the system's audio engine takes one, and which
// under Wine lags now and then when Wine's timer comes late and catches up
// after: a stop counts only where the server tells of one, and WASAPI tells
// of none.
void prepare_output(ma_device* playback)
{
    const double delay = line_delay_seconds();
    const bool on_pipewire = sound_server_is_pipewire(&audio_context);
    count_stops_only_when_told(on_pipewire || chosen.backend == ma_backend_wasapi);
    take_capture_time_from_steadiest(on_pipewire);
    prepare_output_stream(playback, playback_buffer_seconds(delay, on_pipewire), playback_request_seconds(delay));
}

// On WASAPI the system's audio engine takes sound a period at a time (10 ms
// on most machines, and under Wine) whatever buffer a stream has, so a
// longer buffer costs no wake-ups: it is headroom, for a program held up on
// a busy station PC, and the start takes what it holds off the line
// (audio/wasapi_streams.c). Both sides ask for a fifth of a second, or
// 35 % of a shorter delay (as PulseAudio's output buffer is held to), in
// the library's own 10 ms periods: the callbacks still move 10 ms at a time,
// and the line needs no more slack for them. Under Wine it shows no gain
// (docs/measurements.md). A skip's mute is heard after what the output's
// buffer holds: WASAPI cannot take it back.
static constexpr double wasapi_period_seconds = 0.01;
static constexpr double wasapi_buffer_seconds = 0.2;
static constexpr double wasapi_buffer_share = 0.35;  // of the delay, at most
static constexpr ma_uint32 wasapi_fewest_periods = 3;

static ma_uint32 wasapi_periods()
{
    if (chosen.backend != ma_backend_wasapi)
        return 0;
    const double buffer = std::min(wasapi_buffer_seconds, line_delay_seconds() * wasapi_buffer_share);
    return std::max(wasapi_fewest_periods, static_cast<ma_uint32>(buffer / wasapi_period_seconds));
}

static ma_uint32 capture_period_milliseconds()
{
    return long_periods(line_delay_seconds()) ? long_period_milliseconds : 0;
}

static ma_uint32 playback_period_milliseconds()
{
    if (!on_pulseaudio())
        return 0;
    const double delay = line_delay_seconds();
    if (long_periods(delay))
        return long_period_milliseconds;
    return static_cast<ma_uint32>(std::clamp(1000.0 * delay / 20.0, short_playback_period_milliseconds,
                                             longest_short_period_milliseconds));
}

// What a capture and a playback stream of the line share: the rate, the
// callbacks, and periods of `period_milliseconds`.
static ma_device_config line_stream_configuration(ma_device_type type, ma_device_data_proc data,
                                                  ma_device_notification_proc notification, void* user_data,
                                                  ma_uint32 period_milliseconds)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = type;
    configuration.sampleRate = stream_sample_rate;
    configuration.dataCallback = data;
    configuration.pUserData = user_data;
    configuration.notificationCallback = notification;
    configuration.periodSizeInMilliseconds = period_milliseconds;
    configuration.periods = wasapi_periods();
    return configuration;
}

ma_device_config capture_configuration(const ma_device_info* record)
{
    ma_device_config configuration = line_stream_configuration(
        ma_device_type_capture, capture_data, capture_notification, &line_writer, capture_period_milliseconds());
    configuration.capture.pDeviceID = &record->id;
    configuration.capture.format = stream_format;
    configuration.capture.channels = stream_channels;
    return configuration;
}

template <typename device_side>
static double period_seconds(const device_side& side)
{
    return side.internalSampleRate ? static_cast<double>(side.internalPeriodSizeInFrames) / side.internalSampleRate
                                   : 0.0;
}

double capture_period_seconds(const ma_device& device)
{
    return period_seconds(device.capture);
}

double playback_period_seconds(const ma_device& device)
{
    return period_seconds(device.playback);
}

ma_device_config playback_configuration(const ma_device_info* record)
{
    ma_device_config configuration = line_stream_configuration(
        ma_device_type_playback, playback_data, playback_notification, &line_reader, playback_period_milliseconds());
    configuration.playback.pDeviceID = &record->id;
    configuration.playback.format = stream_format;
    configuration.playback.channels = stream_channels;
    note_playback_period(configuration.periodSizeInMilliseconds / 1000.0);
    return configuration;
}
