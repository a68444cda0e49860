#include "audio/resampled_reading.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>

#include "audio/delay_line.h"
#include "audio/line_flow.h"

static SRC_STATE* resampler = nullptr;

// What the resampler is fed at a time. Small, so that it holds few frames of
// the line beyond those it is working on.
static constexpr ma_uint32 feed_frames = 32;
// The past the filter is given when resampling starts: more than the medium
// converter's half length at any ratio it is used at.
static constexpr ma_uint32 past_frames = 128;

static float feed[feed_frames * stream_channels];
static float past[past_frames * stream_channels];
static ma_uint32 past_left = 0;  // frames of `past` still to be fed
static float discarded[past_frames * stream_channels];
// Silence fed in place of frames a dry line did not have: the output moves on
// through it, but not through the line.
static ma_uint32 silence_fed = 0;

// Called by the resampler for more input: the past first, when starting,
// then the line. A line that runs dry gives silence.
static long feed_resampler(void*, float** data)
{
    if (past_left > 0) {
        *data = past + (past_frames - past_left) * stream_channels;
        long frames = past_left;
        past_left = 0;
        return frames;
    }
    ma_uint32 taken = take_from_line(feed, feed_frames);
    std::fill(feed + taken * stream_channels, feed + feed_frames * stream_channels, 0.0f);
    silence_fed += feed_frames - taken;
    *data = feed;
    return feed_frames;
}

ma_result create_resampler()
{
    int error = 0;
    resampler = src_callback_new(feed_resampler, SRC_SINC_MEDIUM_QUALITY, stream_channels, &error,
                                 nullptr);
    return resampler ? MA_SUCCESS : MA_OUT_OF_MEMORY;
}

void release_resampler()
{
    if (resampler)
        src_delete(resampler);
    resampler = nullptr;
}

void start_resampling()
{
    src_reset(resampler);
    src_set_ratio(resampler, 1.0);
    copy_before_read_position(past, past_frames);
    past_left = past_frames;
    // At a ratio of 1 the past comes out frame for frame; once it is through,
    // the next frame out is the line's next.
    src_callback_read(resampler, 1.0, past_frames, discarded);
}

void read_resampled(float* destination, ma_uint32 frames, double ratio)
{
    src_set_ratio(resampler, ratio);
    silence_fed = 0;
    long made = src_callback_read(resampler, ratio, frames, destination);
    if (made < 0)
        made = 0;
    std::fill(destination + made * stream_channels, destination + frames * stream_channels, 0.0f);
    note_read(std::max(static_cast<double>(made) / ratio - silence_fed, 0.0));
}
