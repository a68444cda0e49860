// Reading the delay line through a variable-ratio resampler, so that the
// output can take the input's frames a little faster or slower than its own
// clock runs (audio/delay_keeper.h decides how much).
//
// The resampler is libsamplerate's medium sinc converter: its ratio may
// change from one block to the next without a click, and it costs well under
// one percent of a core (see the benchmark). It is made at Play, on the GUI
// thread; everything else runs on the playback thread and never allocates,
// locks or blocks.
#pragma once

#include "miniaudio.h"

// MA_OUT_OF_MEMORY when the resampler cannot be made. GUI thread, while no
// device exists.
ma_result create_resampler();
void release_resampler();

// Starts resampling at the line's read position. The resampler is first fed
// the frames just before it, which the output has already played, and what it
// makes of them is thrown away: its filter then holds the same past as the
// output, and the first frame it gives is the one the line would have given
// next, so the change makes no click.
void start_resampling();

// Fills `frames` frames of `destination` from the line through the
// resampler, which makes `ratio` output frames of each input frame. A line
// that runs dry gives silence. Notes the input frames the output moved
// through (audio/line_flow.h).
void read_resampled(float* destination, ma_uint32 frames, double ratio);
