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

// Blocks that came within reach of a pair's peaks, counted by the pair's
// device thread: the GUI thread renews the pair's hold when the count moves.
static constexpr float reach = 0.01f;
static constexpr double hold_per_block = 1.5;  // blocks come a little late at times
struct meter_hold {
    double seconds;  // as long as the device's blocks last, and some
    unsigned blocks_seen;
    double left;
};
// Each pair's hold, input then output: the count on the device threads, the
// rest on the GUI thread.
struct meter_holds {
    std::atomic<unsigned> blocks_within_reach[2];
    meter_hold holds[2];
};
static meter_holds meters;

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

stereo_peak within_reach(stereo_peak before)
{
    return {before.left - reach, before.right - reach};
}

void store_raised_peaks(stereo_peak before, stereo_peak after, std::atomic<float>* peak)
{
    if (after.left > before.left)
        peak[0].store(after.left, std::memory_order_relaxed);
    if (after.right > before.right)
        peak[1].store(after.right, std::memory_order_relaxed);
    const stereo_peak reached_from = within_reach(before);
    if (after.left > reached_from.left || after.right > reached_from.right)
        meters.blocks_within_reach[peak == output_peak ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
}

void hold_meters_for(double input_block_seconds, double output_block_seconds)
{
    meters.holds[0].seconds = hold_per_block * input_block_seconds;
    meters.holds[1].seconds = hold_per_block * output_block_seconds;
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

// How far a pair falls in `step` seconds, after what is left of its hold.
static double fall_after_hold(int pair, double step)
{
    meter_hold& hold = meters.holds[pair];
    const unsigned blocks = meters.blocks_within_reach[pair].load(std::memory_order_relaxed);
    if (blocks != hold.blocks_seen) {
        hold.blocks_seen = blocks;
        hold.left = hold.seconds;
    }
    const double falling = std::max(step - hold.left, 0.0);
    hold.left = std::max(hold.left - step, 0.0);
    return fall_per_second * falling;
}

// A pair whose peaks are below zero shows nothing, and has nothing to fall.
static double seconds_until_pair_falls(int pair, const std::atomic<float>* peak)
{
    const stereo_peak shown = read_peaks(peak);
    if (shown.left <= 0.0f && shown.right <= 0.0f)
        return 86400.0;
    return meters.holds[pair].left;
}

double seconds_until_a_meter_falls()
{
    return std::min(seconds_until_pair_falls(0, input_peak), seconds_until_pair_falls(1, output_peak));
}

void update_meters(double seconds)
{
    const double step = std::min(seconds, longest_fall_seconds);
    const double in_fall = fall_after_hold(0, step);
    const double out_fall = fall_after_hold(1, step);
    stereo_peak in = read_peaks(input_peak);
    stereo_peak out = read_peaks(output_peak);
    show_input_levels(in.left, in.right);
    show_output_levels(out.left, out.right);
    lower(input_peak[0], in.left, in_fall);
    lower(input_peak[1], in.right, in_fall);
    lower(output_peak[0], out.left, out_fall);
    lower(output_peak[1], out.right, out_fall);
}
