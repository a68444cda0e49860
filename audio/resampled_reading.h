// Reading the delay line through a variable-ratio resampler, so that the
// output can take the input's frames a little faster or slower than its own
// clock runs (audio/delay_keeper.h decides how much).
//
// The resampler is the program's own, made for ratios this close to 1: its
// ratio may change from one block to the next without a click, it keeps tones
// up to 20 kHz clean to better than 100 dB, and it costs about a tenth of a
// percent of a core (see the benchmark). Its filter is tabled at Play, on the
// GUI thread; everything else runs on the playback thread and never
// allocates, locks or blocks.
#pragma once

#include "miniaudio.h"

// Tables the filter, the first time. GUI thread, while no device exists.
void prepare_resampler();

// Starts resampling at the line's read position. The filter is first given
// the frames just before it, which the output has already played: it then
// holds the same past as the output, and the first frame it gives is the one
// the line would have given next, so the change makes no click.
void start_resampling();

// Fills `frames` frames of `destination` from the line through the
// resampler, which makes `ratio` output frames of each input frame. A line
// that runs dry gives silence. Notes the input frames the output moved
// through (audio/line_flow.h).
void read_resampled(float* destination, ma_uint32 frames, double ratio);
