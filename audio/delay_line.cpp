#include "audio/delay_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/copy_and_peak.h"
#include "audio/gui_thread.h"
#include "audio/level_meters.h"

ma_pcm_rb delay_line;

// The delay in frames: how full the line runs. The storage holds some slack
// beyond it, so that a capture block that comes early, or a playback block
// that comes late, finds room instead of being cut.
static ma_uint64 capacity_frames = 0;
static void* storage = nullptr;  // as allocated; the frames start within it
static constexpr ma_uint64 slack_frames_wanted = stream_sample_rate / 4;

// Set by the GUI thread before it starts the playback device; the device's
// first read then drops what the line holds beyond the delay, so the output
// starts exactly one delay behind the input whenever the tick saw it full.
static std::atomic<bool> trim_at_next_read{false};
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

// The slack shrinks for the very longest delays, which the ring buffer could
// not hold with it.
static ma_uint64 slack_frames(ma_uint64 delay_frames)
{
    return std::min(slack_frames_wanted, largest_delay_line_frames - delay_frames);
}

ma_result create_delay_line(double seconds)
{
    const ma_uint64 delay_frames = delay_line_frames(seconds);
    if (delay_frames == 0)
        return MA_INVALID_ARGS;
    const ma_uint64 frames = delay_frames + slack_frames(delay_frames);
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
    capacity_frames = delay_frames;
    trim_at_next_read.store(false);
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

static void report_once(std::atomic<bool>& shown, const char* message)
{
    if (!shown.exchange(true, std::memory_order_relaxed))
        post_alert(message);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// A block that meets the end of the storage goes on at its start, so frames
// are dropped only when the storage is full, slack and all. The peaks cover
// the whole block, the dropped frames included.
void capture_data(ma_device*, void*, const void* input, ma_uint32 frame_count)
{
    const float* source = static_cast<const float*>(input);
    const stereo_peak before = read_peaks(input_peak);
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
        // MA_AT_END here means the reader emptied the line between this
        // commit and the ring buffer's check of it: no failure either.
        ma_result committed = ma_pcm_rb_commit_write(&delay_line, frames);
        if (committed != MA_SUCCESS && committed != MA_AT_END)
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
    if (trim_at_next_read.exchange(false, std::memory_order_acquire)) {
        ma_uint64 stored = ma_pcm_rb_available_read(&delay_line);
        if (stored > capacity_frames)
            discard_frames(stored - capacity_frames);
    }
    float* destination = static_cast<float*>(output);
    const stereo_peak before = read_peaks(output_peak);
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

void trim_to_delay_at_next_read()
{
    trim_at_next_read.store(true, std::memory_order_release);
}

// The GUI thread stands in for an absent device here: it is then the line's
// only writer (pad) or only reader (discard), as the device's thread was.
// The playback thread discards too, at its first read.
void pad_with_silence(ma_uint64 frames)
{
    for (int region = 0; region < 2 && frames > 0; ++region) {
        ma_uint32 taken = static_cast<ma_uint32>(std::min<ma_uint64>(frames, 0xFFFFFFFFu));
        void* destination = nullptr;
        if (ma_pcm_rb_acquire_write(&delay_line, &taken, &destination) != MA_SUCCESS || taken == 0)
            return;
        std::memset(destination, 0, taken * bytes_per_frame);
        ma_pcm_rb_commit_write(&delay_line, taken);
        frames -= taken;
    }
}

void discard_frames(ma_uint64 frames)
{
    for (int region = 0; region < 2 && frames > 0; ++region) {
        ma_uint32 taken = static_cast<ma_uint32>(std::min<ma_uint64>(frames, 0xFFFFFFFFu));
        void* source = nullptr;
        if (ma_pcm_rb_acquire_read(&delay_line, &taken, &source) != MA_SUCCESS || taken == 0)
            return;
        ma_pcm_rb_commit_read(&delay_line, taken);
        frames -= taken;
    }
}
