#include "audio/level_meters.h"

#include <algorithm>

#include <FL/Fl.H>

#include "audio/engine_view.h"

std::atomic<float> input_peak[2];
std::atomic<float> output_peak[2];

// A meter falls by 5 a second (0.05 every 10 ms) whatever the tick's rate; a
// tick held up falls as far as a tenth of a second would take it.
static constexpr double fall_per_second = 5.0;
static constexpr double longest_fall_seconds = 0.1;

void zero_peaks()
{
    zero_peaks(input_peak);
    zero_peaks(output_peak);
}

void zero_peaks(std::atomic<float>* peak)
{
    peak[0].store(0.0f);
    peak[1].store(0.0f);
}

stereo_peak read_peaks(const std::atomic<float>* peak)
{
    return {peak[0].load(std::memory_order_relaxed), peak[1].load(std::memory_order_relaxed)};
}

void store_raised_peaks(stereo_peak before, stereo_peak after, std::atomic<float>* peak)
{
    if (after.left > before.left)
        peak[0].store(after.left, std::memory_order_relaxed);
    if (after.right > before.right)
        peak[1].store(after.right, std::memory_order_relaxed);
}

void capture_stopped(ma_device*)
{
    Fl::awake(clear_input_meters, nullptr);
}

void playback_stopped(ma_device*)
{
    Fl::awake(clear_output_meters, nullptr);
}

void capture_notification(const ma_device_notification* notification)
{
    if (notification->type == ma_device_notification_type_stopped)
        capture_stopped(notification->pDevice);
}

void playback_notification(const ma_device_notification* notification)
{
    if (notification->type == ma_device_notification_type_stopped)
        playback_stopped(notification->pDevice);
}

void clear_input_meters(void*)
{
    show_input_levels(0.0f, 0.0f);
}

void clear_output_meters(void*)
{
    show_output_levels(0.0f, 0.0f);
}

static void lower(std::atomic<float>& peak, float shown, double fall)
{
    peak.store(static_cast<float>(static_cast<double>(shown) - fall), std::memory_order_relaxed);
}

void update_meters(double seconds)
{
    const double fall = fall_per_second * std::min(seconds, longest_fall_seconds);
    stereo_peak in = read_peaks(input_peak);
    stereo_peak out = read_peaks(output_peak);
    show_input_levels(in.left, in.right);
    show_output_levels(out.left, out.right);
    lower(input_peak[0], in.left, fall);
    lower(input_peak[1], in.right, fall);
    lower(output_peak[0], out.left, fall);
    lower(output_peak[1], out.right, fall);
}
