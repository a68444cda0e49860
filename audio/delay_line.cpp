#include "audio/delay_line.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/gui_thread.h"
#include "audio/line_flow.h"
#include "audio/line_regions.h"

ma_pcm_rb delay_line;

// The delay in frames: how full the line runs. The storage holds some slack
// beyond it, so that a capture block that comes early, or a playback block
// that comes late, finds room instead of being cut: a quarter of a second,
// and twice the longest block the devices move, since as the output starts
// the line holds the delay and a block more, and the capture may bring
// another before the output's first read.
static constexpr ma_uint64 least_slack_frames = stream_sample_rate / 4;
static constexpr size_t cache_line_bytes = 64;
static constexpr ma_uint64 frames_per_millisecond = stream_sample_rate / 1000;
// The ring buffer keeps a flag in the top bit of its offsets.
static constexpr ma_uint64 largest_delay_line_bytes = 0x7FFFFFFF - (MA_SIMD_ALIGNMENT - 1);
static constexpr ma_uint64 largest_delay_line_frames = largest_delay_line_bytes / stream_frame_bytes;

// The line's storage, set by the GUI thread while no device exists; the two
// sides read its sizes.
struct line_storage {
    void* allocated = nullptr;  // the frames start within it
    ma_uint64 storage_frames = 0;
    // The delay: set at Play, and moved by the GUI thread once a move of the
    // heard delay has arrived (audio/delay_move.h) while the sides read it.
    std::atomic<ma_uint64> capacity_frames{0};
    ma_uint64 slack_frames_wanted = least_slack_frames;
    // A ring-buffer call that fails once tends to fail on every block; the
    // user hears about each kind of failure once per Play.
    std::atomic<bool> write_failure_shown{false};
    std::atomic<bool> read_failure_shown{false};
};
static line_storage line;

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
    return std::min(line.slack_frames_wanted, largest_delay_line_frames - delay_frames);
}

// The ring buffer would clear storage of its own byte by byte, which for the
// longest delays takes seconds before the capture can start. Storage from
// calloc comes from the system already zeroed, and its pages are only touched
// as the delay fills them. The frames start on a cache-line boundary, so that
// no vector the callbacks store straddles two lines.
static ma_result make_storage(ma_uint64 frames)
{
    const size_t bytes = frames * stream_frame_bytes;
    line.allocated = std::calloc(bytes + cache_line_bytes, 1);
    if (!line.allocated)
        return MA_OUT_OF_MEMORY;
    void* frames_start = line.allocated;
    size_t space = bytes + cache_line_bytes;
    std::align(cache_line_bytes, bytes, frames_start, space);
    const ma_result result = ma_pcm_rb_init_ex(stream_format, stream_channels, static_cast<ma_uint32>(frames), 1,
                                               0, frames_start, nullptr, &delay_line);
    if (result != MA_SUCCESS) {
        std::free(line.allocated);
        line.allocated = nullptr;
    }
    return result;
}

ma_result make_delay_ring(double seconds, double block_seconds, double room_seconds)
{
    const ma_uint64 delay_frames = delay_line_frames(seconds);
    if (delay_frames == 0)
        return MA_INVALID_ARGS;
    const ma_uint64 room_frames = std::max(delay_frames, delay_line_frames(room_seconds));
    const ma_uint64 block_frames = static_cast<ma_uint64>(std::max(block_seconds, 0.0) * stream_sample_rate);
    line.slack_frames_wanted = least_slack_frames + 2 * block_frames;
    const ma_uint64 storage_frames = room_frames + slack_frames(room_frames);
    const ma_result made = make_storage(storage_frames);
    if (made != MA_SUCCESS)
        return made;
    line.storage_frames = storage_frames;
    line.capacity_frames = delay_frames;
    line.write_failure_shown.store(false);
    line.read_failure_shown.store(false);
    return MA_SUCCESS;
}

void release_delay_line()
{
    ma_pcm_rb_uninit(&delay_line);
    std::free(line.allocated);
    line.allocated = nullptr;
    line.capacity_frames = 0;
    line.storage_frames = 0;
}

ma_uint64 delay_line_stored_frames()
{
    return ma_pcm_rb_available_read(&delay_line);
}

ma_uint64 delay_line_capacity()
{
    return line.capacity_frames;
}

ma_uint64 delay_line_slack_frames()
{
    return slack_frames(line.capacity_frames);
}

ma_uint64 delay_line_room_frames()
{
    if (line.storage_frames == 0)
        return 0;
    return line.storage_frames - std::min(line.storage_frames, line.slack_frames_wanted);
}

void set_delay_line_delay(ma_uint64 frames)
{
    line.capacity_frames = std::min(frames, delay_line_room_frames());
}

static void report_once(std::atomic<bool>& shown, const char* message)
{
    if (!shown.exchange(true, std::memory_order_relaxed))
        post_alert(message);
}

// MA_AT_END on a commit means the other side emptied or filled the line
// meanwhile, which is no failure.
ma_uint32 acquire_line_write(ma_uint64 frames, float** data)
{
    ma_uint32 length = static_cast<ma_uint32>(std::min<ma_uint64>(frames, 0xFFFFFFFFu));
    void* region = nullptr;
    if (ma_pcm_rb_acquire_write(&delay_line, &length, &region) != MA_SUCCESS) {
        report_once(line.write_failure_shown, "Failed to acquire write.\n");
        return 0;
    }
    *data = static_cast<float*>(region);
    return length;
}

void commit_line_write(ma_uint32 frames)
{
    const ma_result committed = ma_pcm_rb_commit_write(&delay_line, frames);
    if (committed != MA_SUCCESS && committed != MA_AT_END)
        report_once(line.write_failure_shown, "Failed to commit write.\n");
}

ma_uint32 acquire_line_read(ma_uint64 frames, const float** data)
{
    ma_uint32 length = static_cast<ma_uint32>(std::min<ma_uint64>(frames, 0xFFFFFFFFu));
    void* region = nullptr;
    if (ma_pcm_rb_acquire_read(&delay_line, &length, &region) != MA_SUCCESS) {
        report_once(line.read_failure_shown, "Failed to acquire read.\n");
        return 0;
    }
    *data = static_cast<const float*>(region);
    return length;
}

void commit_line_read(ma_uint32 frames)
{
    const ma_result committed = ma_pcm_rb_commit_read(&delay_line, frames);
    if (committed != MA_SUCCESS && committed != MA_AT_END)
        report_once(line.read_failure_shown, "Failed to commit read.\n");
}

ma_uint64 write_silence(ma_uint64 frames)
{
    return write_regions(frames, [](float* destination, ma_uint32 length) {
        std::memset(destination, 0, length * stream_frame_bytes);
    });
}

// The GUI thread, or the sound job, stands in for an absent device here: it
// is then the line's only writer (pad) or only reader (discard), as the
// device's thread was.
void pad_with_silence(ma_uint64 frames)
{
    note_written(static_cast<double>(write_silence(frames)));
}

void discard_frames(ma_uint64 frames)
{
    note_read(static_cast<double>(read_regions(frames, [](const float*, ma_uint32) {})));
}
