// The delay line's storage a region at a time, for the line's two sides and
// the resampler's feed: up to `frames` frames to write or to read lie in at
// most two regions, up to the storage's end and then from its start.
// write_regions and read_regions visit them in turn, hand every region to
// `use` (frames at `data`, `length` of them) and commit it; they return how
// many frames they visited. A failed ring-buffer call is told to the user
// once per Play, and ends the visit.
//
// Threads: the writing calls run on the line's writer of the moment, the
// reading calls on its reader (audio/delay_line.h). No allocation, no lock:
// the audio threads call them.
#pragma once

#include "miniaudio.h"

// The next region to write, of up to `frames` frames, at `data`; 0 frames
// when the line is full or the call failed. commit_line_write hands the
// region's frames to the reader.
ma_uint32 acquire_line_write(ma_uint64 frames, float** data);
void commit_line_write(ma_uint32 frames);

// The next region to read, of up to `frames` frames; 0 when the line is empty
// or the call failed. commit_line_read frees the region's room.
ma_uint32 acquire_line_read(ma_uint64 frames, const float** data);
void commit_line_read(ma_uint32 frames);

template <typename Use>
ma_uint64 write_regions(ma_uint64 frames, Use use)
{
    ma_uint64 done = 0;
    for (int region = 0; region < 2 && done < frames; ++region) {
        float* data = nullptr;
        const ma_uint32 length = acquire_line_write(frames - done, &data);
        if (length == 0)
            break;
        use(data, length);
        commit_line_write(length);
        done += length;
    }
    return done;
}

template <typename Use>
ma_uint64 read_regions(ma_uint64 frames, Use use)
{
    ma_uint64 done = 0;
    for (int region = 0; region < 2 && done < frames; ++region) {
        const float* data = nullptr;
        const ma_uint32 length = acquire_line_read(frames - done, &data);
        if (length == 0)
            break;
        use(data, length);
        commit_line_read(length);
        done += length;
    }
    return done;
}

// Writes up to `frames` frames of silence, as far as they fit, without
// noting them in the line's flow; returns how many it wrote. The line's
// writer of the moment.
ma_uint64 write_silence(ma_uint64 frames);
