#include "audio/delay_line.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include "app/alert.h"
#include "app/main_window.h"

ma_pcm_rb delay_line;
std::atomic<float> input_peak[2];
std::atomic<float> output_peak[2];

static ma_uint64 capacity_frames = 0;
static void* storage = nullptr;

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
    // The ring buffer would clear storage of its own byte by byte, which for
    // the longest delays takes seconds before the capture can start. Storage
    // from calloc comes from the system already zeroed, and its pages are
    // only touched as the delay fills them.
    storage = std::calloc(frames, bytes_per_frame);
    if (!storage)
        return MA_OUT_OF_MEMORY;
    ma_result result = ma_pcm_rb_init_ex(ma_format_f32, stream_channels, static_cast<ma_uint32>(frames),
                                         1, 0, storage, nullptr, &delay_line);
    if (result != MA_SUCCESS) {
        std::free(storage);
        storage = nullptr;
        return result;
    }
    capacity_frames = frames;
    write_failure_shown.store(false);
    read_failure_shown.store(false);
    return MA_SUCCESS;
}

void release_delay_line()
{
    ma_pcm_rb_uninit(&delay_line);
    std::free(storage);
    storage = nullptr;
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

// The larger of a running peak and a sample's absolute value. Written so that
// it compiles to one max instruction: a NaN sample compares false and leaves
// the peak as it was, and fabs makes -0.0 count as 0.
static inline float raised(float peak, float sample)
{
    float magnitude = std::fabs(sample);
    return magnitude > peak ? magnitude : peak;
}

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define LAGORIN_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define LAGORIN_WIDE_VECTORS
#endif

// Running peaks over a block, taken in the same pass that copies the samples.
// Each group holds eight interleaved lanes (left, right, left, right...), so
// the compiler uses one or two vector maxes a group; four groups keep the loop
// free of one long chain of dependent compares.
constexpr int group_lanes = 8;

struct peak_group {
    float lane[group_lanes];
};

struct running_peaks {
    float left_before, right_before;
    peak_group group[4];
};

static running_peaks start_peaks(const std::atomic<float>* peak)
{
    running_peaks running;
    running.left_before = peak[0].load(std::memory_order_relaxed);
    running.right_before = peak[1].load(std::memory_order_relaxed);
    for (peak_group& group : running.group) {
        for (int k = 0; k < group_lanes; k += 2) {
            group.lane[k] = running.left_before;
            group.lane[k + 1] = running.right_before;
        }
    }
    return running;
}

static inline void copy_group(peak_group& group, float* __restrict to,
                              const float* __restrict from)
{
    for (int k = 0; k < group_lanes; ++k) {
        to[k] = from[k];
        group.lane[k] = raised(group.lane[k], from[k]);
    }
}

static inline void raise_group(peak_group& group, const float* from)
{
    for (int k = 0; k < group_lanes; ++k)
        group.lane[k] = raised(group.lane[k], from[k]);
}

// Copies whole frames and raises the running peaks over them in one pass. The
// groups are worked on in locals, where the compiler keeps them in registers.
// Where the loader can pick a variant at start-up, processors with AVX2 get
// one compiled for it, as the C library's memcpy does.
LAGORIN_WIDE_VECTORS
static void copy_raising(running_peaks& running, float* __restrict to,
                         const float* __restrict from, size_t frames)
{
    const size_t sample_count = frames * 2;
    peak_group a = running.group[0], b = running.group[1], c = running.group[2],
               d = running.group[3];
    size_t i = 0;
    for (; i + 4 * group_lanes <= sample_count; i += 4 * group_lanes) {
        copy_group(a, to + i, from + i);
        copy_group(b, to + i + group_lanes, from + i + group_lanes);
        copy_group(c, to + i + 2 * group_lanes, from + i + 2 * group_lanes);
        copy_group(d, to + i + 3 * group_lanes, from + i + 3 * group_lanes);
    }
    for (; i < sample_count; ++i) {
        to[i] = from[i];
        a.lane[i % 2] = raised(a.lane[i % 2], from[i]);
    }
    running.group[0] = a;
    running.group[1] = b;
    running.group[2] = c;
    running.group[3] = d;
}

// The peaks alone, over the frames a full delay line had no room for.
static void raise_only(running_peaks& running, const float* from, size_t frames)
{
    const size_t sample_count = frames * 2;
    size_t i = 0;
    for (; i + group_lanes <= sample_count; i += group_lanes)
        raise_group(running.group[0], from + i);
    for (; i < sample_count; ++i)
        running.group[0].lane[i % 2] = raised(running.group[0].lane[i % 2], from[i]);
}

// Frames of silence raise a peak that has fallen below zero back to zero.
static void raise_over_silence(running_peaks& running)
{
    const float zero = 0.0f;
    for (int k = 0; k < 2; ++k)
        running.group[0].lane[k] = raised(running.group[0].lane[k], zero);
}

// Writes back each peak that the block raised; an equal value is no raise.
static void finish_peaks(const running_peaks& running, std::atomic<float>* peak)
{
    // Lane by lane across the groups first, which the compiler does a vector
    // at a time, then across the lanes of one group.
    peak_group all = running.group[0];
    for (int g = 1; g < 4; ++g) {
        for (int k = 0; k < group_lanes; ++k)
            all.lane[k] = std::max(all.lane[k], running.group[g].lane[k]);
    }
    float left = running.left_before, right = running.right_before;
    for (int k = 0; k < group_lanes; k += 2) {
        left = std::max(left, all.lane[k]);
        right = std::max(right, all.lane[k + 1]);
    }
    if (left > running.left_before)
        peak[0].store(left, std::memory_order_relaxed);
    if (right > running.right_before)
        peak[1].store(right, std::memory_order_relaxed);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// A block that meets the end of the storage goes on at its start, so frames
// are dropped only when the delay line is full. The peaks cover the whole
// block, the dropped frames included.
void capture_data(ma_device*, void*, const void* input, ma_uint32 frame_count)
{
    const float* source = static_cast<const float*>(input);
    running_peaks running = start_peaks(input_peak);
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
        copy_raising(running, static_cast<float*>(destination), source, frames);
        if (ma_pcm_rb_commit_write(&delay_line, frames) != MA_SUCCESS)
            report_once(write_failure_shown, "Failed to commit write.\n");
        source += frames * stream_channels;
        remaining -= frames;
    }
    raise_only(running, source, remaining);
    finish_peaks(running, input_peak);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// The output block arrives zeroed, so whatever the delay line cannot give is
// silence; a block that meets the end of the storage goes on at its start.
// The peaks cover the whole block, the silent tail included.
void playback_data(ma_device*, void* output, const void*, ma_uint32 frame_count)
{
    float* destination = static_cast<float*>(output);
    running_peaks running = start_peaks(output_peak);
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
        copy_raising(running, destination, static_cast<const float*>(source), frames);
        // The ring buffer answers MA_AT_END when this read has emptied it,
        // which is no failure: the capture device has fallen behind or stopped.
        ma_result committed = ma_pcm_rb_commit_read(&delay_line, frames);
        if (committed != MA_SUCCESS && committed != MA_AT_END)
            report_once(read_failure_shown, "Failed to commit read.\n");
        destination += frames * stream_channels;
        remaining -= frames;
    }
    if (remaining > 0)
        raise_over_silence(running);
    finish_peaks(running, output_peak);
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
    show_progress(meter, shown);
    peak.store(static_cast<float>(static_cast<double>(shown) - 0.05), std::memory_order_relaxed);
}

void update_meters()
{
    show_and_lower(in_left_meter, input_peak[0]);
    show_and_lower(in_right_meter, input_peak[1]);
    show_and_lower(out_left_meter, output_peak[0]);
    show_and_lower(out_right_meter, output_peak[1]);
}
