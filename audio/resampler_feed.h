// The hand-over from the delay line to the resampler (audio/resampled_reading.h):
// the frames the resampler reads, taken out of the line as the output's
// position needs them, and the frames the output played last, which the
// filter starts from. Playback thread, the line's reader; no allocation, no
// lock.
#pragma once

#include "miniaudio.h"

// Copies up to `frames` frames out of the line and frees their room; returns
// how many it had. No peaks: the resampler's feed.
ma_uint32 take_from_line(float* destination, ma_uint32 frames);

// Copies the `frames` frames the output read last (silence where the capture
// may have written over them).
void copy_before_read_position(float* destination, ma_uint32 frames);
