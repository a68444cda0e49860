#include "audio/resampler_feed.h"

#include <algorithm>
#include <cstring>

#include "audio/delay_line.h"
#include "audio/line_regions.h"

ma_uint32 take_from_line(float* destination, ma_uint32 frames)
{
    return static_cast<ma_uint32>(read_regions(frames, [&](const float* source, ma_uint32 length) {
        std::memcpy(destination, source, length * stream_frame_bytes);
        destination += length * stream_channels;
    }));
}

// The frames just before the read position are what the output played
// last. The capture writes there only once the line has filled its storage
// up to them; it leaves them alone while the line has that much room and a
// block to spare, and otherwise they are taken as silence.
void copy_before_read_position(float* destination, ma_uint32 frames)
{
    const ma_uint32 spare_frames = stream_sample_rate / 10;
    const ma_rb& ring = delay_line.rb;
    const ma_uint64 storage_bytes = ring.subbufferSizeInBytes;
    if (ma_pcm_rb_available_write(&delay_line) < frames + spare_frames ||
        static_cast<ma_uint64>(frames) * stream_frame_bytes > storage_bytes) {
        std::memset(destination, 0, frames * stream_frame_bytes);
        return;
    }
    const ma_uint64 read_offset = ring.encodedReadOffset & 0x7FFFFFFF;
    const ma_uint64 wanted = static_cast<ma_uint64>(frames) * stream_frame_bytes;
    const ma_uint64 start = (read_offset + storage_bytes - wanted) % storage_bytes;
    const char* base = static_cast<const char*>(ring.pBuffer);
    const ma_uint64 first = std::min(wanted, storage_bytes - start);
    std::memcpy(destination, base + start, first);
    std::memcpy(reinterpret_cast<char*>(destination) + first, base, wanted - first);
}
