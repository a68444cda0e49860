// Reading the delay line through a variable-ratio resampler, so that the
// output can take the input's frames a little faster or slower than its own
// clock runs (audio/delay_keeper.h decides how much).
//
// The resampler is the program's own, made for ratios this close to 1: its
// ratio may change from one block to the next without a click, it keeps tones
// up to 20 kHz clean to better than 100 dB, and it costs about a tenth of a
// percent of a core (see the benchmark). Its filter is tabled at Play, on the
// GUI thread; everything else runs on the playback thread, on the resampler
// the playback side keeps (audio/playback_reader.h), and never allocates,
// locks or blocks. It takes the line's frames through audio/resampler_feed.h.
#pragma once

#include "audio/stream_format.h"
#include "miniaudio.h"

// What the filter reads: the line's frames around the output's position,
// taken from the line a few at a time, as the position needs them, so that
// few frames of the line are held beyond those it is working on.
enum { resampler_held_capacity = 512 };  // frames
struct resampler {
    float held[resampler_held_capacity * stream_channels];
    ma_uint32 held_frames = 0;
    // The next output frame's position in `held`, in frames.
    double position = 0.0;
    // Silence fed in place of frames a dry line did not have: the output
    // moves on through it, but not through the line.
    ma_uint32 silence_fed = 0;
};

// Tables the filter, the first time. GUI thread, while no device exists.
void prepare_resampler();

// Starts resampling at the line's read position. The filter is first given
// the frames just before it, which the output has already played: it then
// holds the same past as the output, and the first frame it gives is the one
// the line would have given next, so the change makes no click. Playback
// thread.
void start_resampling(resampler& state);

// Fills `frames` frames of `destination` from the line through the
// resampler, which makes `ratio` output frames of each input frame. A line
// that runs dry gives silence. Notes the input frames the output moved
// through (audio/line_flow.h). Playback thread.
void read_resampled(resampler& state, float* destination, ma_uint32 frames, double ratio);
