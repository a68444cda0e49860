// The delay line's capture side: the capture callback, which writes each
// block into the line, the make-up of the line when an input returns, and
// the following of the returned stream's timing over its first seconds.
//
// Threads: capture_data and capture_timed_block run on the capture device's
// thread, the line's only writer; every other function's note says which
// thread calls it. The callback never allocates, locks or blocks; of the
// toolkit it calls only Fl::awake, on a failure (audio/gui_thread.h).
#pragma once

#include "miniaudio.h"

// What the capture side keeps: the capture thread's own, and what it shares
// with the GUI thread and the playback thread (atomics). Its fields are the
// capture side's alone (audio/capture_writer.cpp).
struct capture_writer;

// The line's one capture side, which a capture device's configuration hands
// capture_data as its pUserData.
extern capture_writer line_writer;

// Starts the capture side afresh for a new line; its count of blocks goes
// on. GUI thread, while no device exists (create_delay_line).
void reset_capture_writer(capture_writer& writer);

// The capture device's data callback: the block's frames go into the line,
// to come out one delay later, and raise the input peak of
// audio/level_meters.h. The device's pUserData is the capture_writer;
// a test may drive it with no device at all, on line_writer.
void capture_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);

// What capture_data does with a block whose last frame the card took in at
// `captured_at` (flow clock), as the sound server's timing report tells: for
// a simulated device that the server times. Capture thread.
void capture_timed_block(const void* input, ma_uint32 frame_count, double captured_at);

// How many blocks the capture callback has moved so far, counting on from
// one device to the next. Any thread.
unsigned capture_blocks_moved();

// Whether the capture's last block was counted from when its card took it in
// (where the sound server times the blocks): the age of the newest frame on
// the line then holds the input's whole latency. Any thread.
bool line_written_on_capture_clock();

// While no capture device exists: writes the silence the input would have
// brought since frames were last written, so that the output, which goes on,
// never runs the line dry and the line's flow goes on steadily. GUI thread.
void write_silence_for_absent_input();

// Has the capture device's first block make up the line, with silence before
// its frames, to the steady fill `fill_frames` (audio/line_flow.h): the fill
// the line had while the delay was right. What the output read while the
// capture was away is made up, and the frames captured since are heard one
// delay later, to the frame. Where the server times the capture's blocks,
// the line is then held at that fill for 3 s more by the returned stream's
// steadiest timing, with silence before a block or frames of it left out:
// the timing of a stream's first moments is not yet its own. The sound job
// that opens the returning input (or the GUI thread), before it starts the
// capture device.
void make_up_at_first_block(double fill_frames);

// Whether a returning capture has yet to make the line up, or is still
// following its timing: until then, the fill stands for nothing the delay
// keeper could act on (the output reads on while the capture's first blocks
// are on their way). GUI thread.
bool making_up_the_line();
