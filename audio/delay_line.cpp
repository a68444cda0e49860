#include "audio/delay_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <FL/Fl.H>
#include <FL/Fl_Progress.H>

#include "app/alert.h"
#include "app/main_window.h"

ma_pcm_rb delay_line;
std::atomic<float> input_peak[2];
std::atomic<float> output_peak[2];

static ma_uint64 capacity_frames = 0;
static void* storage = nullptr;  // as allocated; the frames start within it
static constexpr size_t cache_line_bytes = 64;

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
    // The frames start on a cache-line boundary, so that no vector the
    // callbacks store straddles two lines.
    storage = std::calloc(frames * bytes_per_frame + cache_line_bytes, 1);
    if (!storage)
        return MA_OUT_OF_MEMORY;
    void* frames_start = storage;
    size_t space = frames * bytes_per_frame + cache_line_bytes;
    std::align(cache_line_bytes, frames * bytes_per_frame, frames_start, space);
    ma_result result = ma_pcm_rb_init_ex(ma_format_f32, stream_channels, static_cast<ma_uint32>(frames),
                                         1, 0, frames_start, nullptr, &delay_line);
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

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define LAGORIN_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define LAGORIN_WIDE_VECTORS
#endif

// Four samples, two frames: left, right, left, right. Every x86-64 and ARM64
// processor has vectors of this size, so the compiler turns each operation on
// one into a single instruction.
typedef float frame_pair __attribute__((vector_size(16)));
typedef std::int32_t frame_pair_bits __attribute__((vector_size(16)));

constexpr size_t samples_per_pair = sizeof(frame_pair) / sizeof(float);
// Four independent running peaks keep the loop free of one long chain of
// dependent compares.
constexpr size_t pairs_per_step = 4;
constexpr size_t samples_per_step = samples_per_pair * pairs_per_step;

// The peaks of a block while it is worked on, held in locals so that they stay
// in registers.
struct stereo_peak {
    float left, right;
};

static inline frame_pair load_pair(const float* from)
{
    frame_pair samples;
    std::memcpy(&samples, from, sizeof samples);
    return samples;
}

static inline void store_pair(float* to, frame_pair samples)
{
    std::memcpy(to, &samples, sizeof samples);
}

// The larger of a running peak and a sample's absolute value, lane by lane.
// Clearing the sign bit makes -0.0 count as 0; a NaN compares false and
// leaves the peak as it was. The form compiles to one and and one max.
static inline frame_pair raised(frame_pair peak, frame_pair samples)
{
    frame_pair magnitude = reinterpret_cast<frame_pair>(
        reinterpret_cast<frame_pair_bits>(samples) & 0x7FFFFFFF);
    return magnitude > peak ? magnitude : peak;
}

static inline float raised(float peak, float sample)
{
    float magnitude = std::fabs(sample);
    return magnitude > peak ? magnitude : peak;
}

// The running peaks raised by one frame.
static inline stereo_peak raised(stereo_peak peak, float left, float right)
{
    return {raised(peak.left, left), raised(peak.right, right)};
}

static inline frame_pair spread(stereo_peak peak)
{
    return frame_pair{peak.left, peak.right, peak.left, peak.right};
}

// Folds the two frames of running peaks into one for each channel.
static inline stereo_peak folded(frame_pair running)
{
    return {std::max(running[0], running[2]), std::max(running[1], running[3])};
}

// Folds four running peaks back into one for each channel.
static inline stereo_peak gathered(frame_pair a, frame_pair b, frame_pair c, frame_pair d)
{
    frame_pair ab = a > b ? a : b, cd = c > d ? c : d;
    return folded(ab > cd ? ab : cd);
}

// Copies whole frames and raises the running peaks over them in one pass.
// Where the loader can pick a variant at start-up, processors with AVX2 or
// AVX-512 get one compiled for them, as the C library's memcpy does; there the
// compiler joins neighbouring pairs into wider vectors.
LAGORIN_WIDE_VECTORS
static stereo_peak copy_raising(stereo_peak peak, float* __restrict to,
                                const float* __restrict from, size_t frames)
{
    const size_t sample_count = frames * stream_channels;
    size_t i = 0;
    if (sample_count >= samples_per_step) {
        frame_pair a = spread(peak), b = a, c = a, d = a;
        for (; i + samples_per_step <= sample_count; i += samples_per_step) {
            frame_pair sa = load_pair(from + i), sb = load_pair(from + i + 4),
                       sc = load_pair(from + i + 8), sd = load_pair(from + i + 12);
            store_pair(to + i, sa);
            store_pair(to + i + 4, sb);
            store_pair(to + i + 8, sc);
            store_pair(to + i + 12, sd);
            a = raised(a, sa);
            b = raised(b, sb);
            c = raised(c, sc);
            d = raised(d, sd);
        }
        peak = gathered(a, b, c, d);
    }
    for (; i < sample_count; i += stream_channels) {
        to[i] = from[i];
        to[i + 1] = from[i + 1];
        peak = raised(peak, from[i], from[i + 1]);
    }
    return peak;
}

// The peaks alone, over the frames a full delay line had no room for.
static stereo_peak raising(stereo_peak peak, const float* from, size_t frames)
{
    const size_t sample_count = frames * stream_channels;
    size_t i = 0;
    if (sample_count >= samples_per_pair) {
        frame_pair running = spread(peak);
        for (; i + samples_per_pair <= sample_count; i += samples_per_pair)
            running = raised(running, load_pair(from + i));
        peak = folded(running);
    }
    for (; i < sample_count; i += stream_channels)
        peak = raised(peak, from[i], from[i + 1]);
    return peak;
}

static stereo_peak load_peaks(const std::atomic<float>* peak)
{
    return {peak[0].load(std::memory_order_relaxed), peak[1].load(std::memory_order_relaxed)};
}

// Writes back each peak that the block raised; an equal value is no raise.
static void store_raised_peaks(stereo_peak before, stereo_peak after, std::atomic<float>* peak)
{
    if (after.left > before.left)
        peak[0].store(after.left, std::memory_order_relaxed);
    if (after.right > before.right)
        peak[1].store(after.right, std::memory_order_relaxed);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// A block that meets the end of the storage goes on at its start, so frames
// are dropped only when the delay line is full. The peaks cover the whole
// block, the dropped frames included.
void capture_data(ma_device*, void*, const void* input, ma_uint32 frame_count)
{
    const float* source = static_cast<const float*>(input);
    const stereo_peak before = load_peaks(input_peak);
    stereo_peak running = before;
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
        running = copy_raising(running, static_cast<float*>(destination), source, frames);
        if (ma_pcm_rb_commit_write(&delay_line, frames) != MA_SUCCESS)
            report_once(write_failure_shown, "Failed to commit write.\n");
        source += frames * stream_channels;
        remaining -= frames;
    }
    running = raising(running, source, remaining);
    store_raised_peaks(before, running, input_peak);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// The output block arrives zeroed, so whatever the delay line cannot give is
// silence; a block that meets the end of the storage goes on at its start.
// The peaks cover the whole block, the silent tail included.
void playback_data(ma_device*, void* output, const void*, ma_uint32 frame_count)
{
    float* destination = static_cast<float*>(output);
    const stereo_peak before = load_peaks(output_peak);
    stereo_peak running = before;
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
        running = copy_raising(running, destination, static_cast<const float*>(source), frames);
        // The ring buffer answers MA_AT_END when this read has emptied it,
        // which is no failure: the capture device has fallen behind or stopped.
        ma_result committed = ma_pcm_rb_commit_read(&delay_line, frames);
        if (committed != MA_SUCCESS && committed != MA_AT_END)
            report_once(read_failure_shown, "Failed to commit read.\n");
        destination += frames * stream_channels;
        remaining -= frames;
    }
    // Frames of silence raise a peak that has fallen below zero back to zero.
    if (remaining > 0)
        running = raised(running, 0.0f, 0.0f);
    store_raised_peaks(before, running, output_peak);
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
