#include "audio/delay_line.h"

#include <cmath>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include "app/alert.h"
#include "app/main_window.h"

ma_pcm_rb delay_line;
std::atomic<float> input_peak[2];
std::atomic<float> output_peak[2];

static ma_uint64 capacity_frames = 0;

// A ring-buffer call that fails once tends to fail on every block; the user
// hears about each kind of failure once per Play.
static std::atomic<bool> write_failure_shown;
static std::atomic<bool> read_failure_shown;

static constexpr ma_uint64 frames_per_millisecond = stream_sample_rate / 1000;
static constexpr ma_uint64 bytes_per_frame = sizeof(float) * stream_channels;
// The ring buffer keeps a flag in the top bit of its offsets.
static constexpr ma_uint64 largest_delay_line_bytes = 0x7FFFFFFF - (MA_SIMD_ALIGNMENT - 1);
static constexpr ma_uint64 largest_delay_line_frames = largest_delay_line_bytes / bytes_per_frame;

ma_uint64 delay_line_frames(double seconds)
{
    double milliseconds = std::trunc(seconds * 1000.0);
    // The comparison is made in double, before any conversion to an integer,
    // so that infinities, NaN and huge values never reach one.
    if (!(milliseconds >= 1.0) ||
        milliseconds > static_cast<double>(largest_delay_line_frames / frames_per_millisecond))
        return 0;
    return static_cast<ma_uint64>(milliseconds) * frames_per_millisecond;
}

double longest_delay_seconds()
{
    ma_uint64 milliseconds = largest_delay_line_frames / frames_per_millisecond;
    return static_cast<double>(milliseconds) / 1000.0;
}

ma_result create_delay_line(double seconds)
{
    ma_uint64 frames = delay_line_frames(seconds);
    if (frames == 0)
        return MA_INVALID_ARGS;
    ma_result result = ma_pcm_rb_init_ex(ma_format_f32, stream_channels, static_cast<ma_uint32>(frames),
                                         1, 0, nullptr, nullptr, &delay_line);
    if (result != MA_SUCCESS)
        return result;
    capacity_frames = frames;
    write_failure_shown.store(false);
    read_failure_shown.store(false);
    return MA_SUCCESS;
}

void release_delay_line()
{
    ma_pcm_rb_uninit(&delay_line);
    capacity_frames = 0;
}

ma_uint64 delay_line_stored_frames()
{
    return ma_pcm_rb_available_read(&delay_line);
}

ma_uint64 delay_line_capacity()
{
    return capacity_frames;
}

static void show_posted_alert(void* message)
{
    show_alert(static_cast<const char*>(message));
}

void post_alert(const char* message)
{
    Fl::awake(show_posted_alert, const_cast<char*>(message));
}

static void report_once(std::atomic<bool>& shown, const char* message)
{
    if (!shown.exchange(true, std::memory_order_relaxed))
        post_alert(message);
}

// Raises a callback's two running peaks over one block. Absolute values, so
// -0.0 counts as 0; a NaN compares false and changes nothing. Each peak is
// written back once, and only when this block raised it.
static void raise_peaks(std::atomic<float>* peak, const float* samples, ma_uint32 frame_count)
{
    float left = peak[0].load(std::memory_order_relaxed);
    float right = peak[1].load(std::memory_order_relaxed);
    bool left_raised = false;
    bool right_raised = false;
    for (ma_uint32 frame = 0; frame < frame_count; ++frame) {
        float l = std::fabs(samples[2 * frame]);
        float r = std::fabs(samples[2 * frame + 1]);
        if (l > left) {
            left = l;
            left_raised = true;
        }
        if (r > right) {
            right = r;
            right_raised = true;
        }
    }
    if (left_raised)
        peak[0].store(left, std::memory_order_relaxed);
    if (right_raised)
        peak[1].store(right, std::memory_order_relaxed);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// A block that meets the end of the storage goes on at its start, so frames
// are dropped only when the delay line is full.
void capture_data(ma_device*, void*, const void* input, ma_uint32 frame_count)
{
    const char* source = static_cast<const char*>(input);
    ma_uint32 remaining = frame_count;
    // At most two regions: up to the end of the storage, then from its start.
    for (int region = 0; region < 2 && remaining > 0; ++region) {
        ma_uint32 frames = remaining;
        void* destination = nullptr;
        if (ma_pcm_rb_acquire_write(&delay_line, &frames, &destination) != MA_SUCCESS) {
            report_once(write_failure_shown, "Failed to acquire write.\n");
            return;
        }
        if (frames == 0)
            break;
        std::memcpy(destination, source, frames * bytes_per_frame);
        if (ma_pcm_rb_commit_write(&delay_line, frames) != MA_SUCCESS)
            report_once(write_failure_shown, "Failed to commit write.\n");
        source += frames * bytes_per_frame;
        remaining -= frames;
    }
    raise_peaks(input_peak, static_cast<const float*>(input), frame_count);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// The output block arrives zeroed, so whatever the delay line cannot give is
// silence; a block that meets the end of the storage goes on at its start.
void playback_data(ma_device*, void* output, const void*, ma_uint32 frame_count)
{
    char* destination = static_cast<char*>(output);
    ma_uint32 remaining = frame_count;
    for (int region = 0; region < 2 && remaining > 0; ++region) {
        ma_uint32 frames = remaining;
        void* source = nullptr;
        if (ma_pcm_rb_acquire_read(&delay_line, &frames, &source) != MA_SUCCESS) {
            report_once(read_failure_shown, "Failed to acquire read.\n");
            return;
        }
        if (frames == 0)
            break;
        std::memcpy(destination, source, frames * bytes_per_frame);
        if (ma_pcm_rb_commit_read(&delay_line, frames) != MA_SUCCESS)
            report_once(read_failure_shown, "Failed to commit read.\n");
        destination += frames * bytes_per_frame;
        remaining -= frames;
    }
    raise_peaks(output_peak, static_cast<const float*>(output), frame_count);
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
    in_left_meter->value(0);
    in_right_meter->value(0);
}

void clear_output_meters(void*)
{
    out_left_meter->value(0);
    out_right_meter->value(0);
}

static void show_and_lower(Fl_Progress* meter, std::atomic<float>& peak)
{
    float shown = peak.load(std::memory_order_relaxed);
    meter->value(shown);
    peak.store(static_cast<float>(static_cast<double>(shown) - 0.05), std::memory_order_relaxed);
}

void update_meters()
{
    show_and_lower(in_left_meter, input_peak[0]);
    show_and_lower(in_right_meter, input_peak[1]);
    show_and_lower(out_left_meter, output_peak[0]);
    show_and_lower(out_right_meter, output_peak[1]);
}
