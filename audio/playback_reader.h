// The delay line's playback side: the playback callback, which reads each
// block out of the line, directly or through the resampler
// (audio/resampled_reading.h); the start's trim, which has the first frame
// heard one delay after it was captured; and the drops that keep the delay
// when the output stalls or stops.
//
// Threads: playback_data runs on the playback device's thread, the line's
// only reader; every other function's note says which thread calls it. The
// callback never allocates, locks or blocks; of the toolkit it calls only
// Fl::awake, on a failure (audio/gui_thread.h).
#pragma once

#include "miniaudio.h"

// What the playback side keeps: the playback thread's own, what the GUI
// thread asks of it and what it tells back (atomics). Its fields are the
// playback side's alone (audio/playback_reader.cpp).
struct playback_reader;

// The line's one playback side, which a playback device's configuration
// hands playback_data as its pUserData.
extern playback_reader line_reader;

// The move of the heard delay the line's playback side reads through
// (audio/delay_move.h).
struct delay_move;
delay_move& line_move();

// Starts the playback side afresh for a new line whose devices move blocks
// of up to `block_frames`, tables the resampler's filter and makes the
// move's stretcher the first time (false when its memory cannot be had);
// its count of blocks, and the sound server's count of underruns it last
// saw, go on. GUI thread, while no device exists (create_delay_line).
bool reset_playback_reader(playback_reader& reader, ma_uint64 block_frames);

// The playback device's data callback: the block comes from the line, one
// delay after it was captured, and raises the output peak of
// audio/level_meters.h. The device's pUserData is the playback_reader; a test
// may drive it with no device at all, on line_reader.
void playback_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);

// How many blocks the playback callback has moved so far, counting on from
// one device to the next. Any thread.
unsigned playback_blocks_moved();

// Has the playback device's next read drop what the line holds beyond the
// delay less the devices' latency, and read directly from then on. GUI
// thread, before the sound job starts the playback device. With
// `latency_to_come` the output plays silence until take_off_at_start gives
// the latency (for up to two seconds); without, it takes off its own buffer
// (output_buffer_seconds).
void trim_to_delay_at_next_read(bool latency_to_come);

// How long sound takes through both devices, in seconds, as measured while
// the started output waits; below 0 when it could not be measured. GUI
// thread.
void take_off_at_start(double latency_seconds, double input_seconds = 0.0);

// When the output's first read after the last trim was made, on the clock of
// audio/line_flow.h; below 0 until it has been made. Any thread.
double output_start_seconds();

// Whether a stop in the output's position counts only once the sound server
// has told that the stream ran dry (on PipeWire, whose timing reports now
// and then fall behind and catch up). The GUI thread, or the sound job that
// starts a Play or opens a returning output, before the output starts.
void count_stops_only_when_told(bool told);

// What the output went through since the line was made (Play): the times
// the sound server told that its stream ran dry, and the stops that left
// the output behind (each taken off the line as it showed, so the delay
// heard stays the one set) with their length in all. GUI thread.
struct output_underruns {
    unsigned told = 0;
    unsigned stops = 0;
    double stopped_seconds = 0.0;
};
output_underruns output_underruns_since_play();

// How the output reads the line from its next block on: through the
// resampler at `ratio` (output frames per input frame; the first such request
// since reading directly starts the resampler afresh), or directly. GUI
// thread; output_resampled tells which was asked last.
void read_output_resampled(double ratio);
void read_output_directly();
bool output_resampled();
