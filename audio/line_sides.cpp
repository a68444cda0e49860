/*
 * Builds the ring first and resets its two sides and the flow only once that succeeded; a failed
 * ring leaves them untouched.
 */
#include "audio/line_sides.h"

#include <algorithm>

#include "audio/capture_writer.h"
#include "audio/delay_line.h"
#include "audio/line_flow.h"
#include "audio/playback_reader.h"
#include "audio/stream_format.h"

ma_result create_delay_line(double seconds, double block_seconds, double room_seconds)
{
    const ma_result made = make_delay_ring(seconds, block_seconds, room_seconds);
    if (made != MA_SUCCESS)
        return made;
    // Clamped because converting a negative double to an unsigned integer is undefined; a fraction
    // of a frame is dropped.
    const ma_uint64 block_frames = static_cast<ma_uint64>(std::max(block_seconds, 0.0) * stream_sample_rate);
    if (!reset_playback_reader(line_reader, block_frames)) {
        // The caller releases nothing when creation fails, so the ring just made must go here.
        release_delay_line();
        return MA_OUT_OF_MEMORY;
    }
    reset_capture_writer(line_writer);
    reset_line_flow();
    return MA_SUCCESS;
}

unsigned blocks_moved(ma_device_type type)
{
    // Every type but capture, duplex included, gets the playback count.
    return type == ma_device_type_capture ? capture_blocks_moved() : playback_blocks_moved();
}
