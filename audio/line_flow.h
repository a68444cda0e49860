// How fast frames go into the delay line and out of it: the measurement that
// tells how far the input's clock runs from the output's.
//
// Each side keeps its running total of frames and the time of its last
// block. Frames come in blocks, but each side's frames stand for a steady
// flow, so the line's fill as two steady flows would leave it is
//     written - read + (time of last read - time of last write) * rate,
// which does not jump by a block whenever one side's block comes in. It
// moves only with the two clocks' drift and with the devices' scheduling
// jitter, which the delay keeper averages out (audio/delay_keeper.h).
//
// Threads: the capture thread, or while no capture device runs the thread
// that holds the line (the GUI thread, or the sound job it handed a Play or a
// returning input to), notes what is written; the playback thread, or while
// no playback device runs the thread that holds the line, notes what is
// read. Any thread may read the fill. No call allocates, locks or blocks.
#pragma once

// The time the flows are measured on, in seconds: the monotonic clock, or
// the clock a test sets (nullptr restores the monotonic clock). Any thread;
// a test sets its clock before any device starts.
double flow_seconds();
void use_flow_clock(double (*clock)());

// Forgets both totals. GUI thread, while no device exists.
void reset_line_flow();

// Frames that went into the line, and how far the output moved through it,
// in frames of the input (a resampling output moves by a fraction). Written
// frames count from the time they are noted; read frames from the next time
// frames are read, since the output plays a block it reads over the time
// until it reads the next. note_written on the writing thread (the capture
// thread, or the GUI thread while no capture device exists); note_read on
// the reading thread (the playback thread, or the GUI thread while no
// playback device exists).
void note_written(double frames);
void note_read(double frames);

// Frames that went into the line, counted from `captured_at` (flow clock):
// when the card took in the last of them, where the sound server tells it.
// The audio library hands a capture's frames on in blocks of its period, a
// varying while after they came: counted from when they came to the
// callback, the fill would move with that while, from one stream to the
// next. Capture thread.
void note_written_at(double frames, double captured_at);

// Where the output is heard, for the next note_read on the playback thread:
// `queued_frames` of the input's frames are still to be heard of what it has
// read before the block, as of `at_seconds`. The read side then counts from
// the frame heard rather than from the block's time, which moves by a few
// milliseconds whenever the sound server shifts its requests. Playback
// thread.
void note_output_heard(double queued_frames, double at_seconds);

// Each side's lead: the frames it has moved less the frames its time stands
// for at the stream's rate. The written side's lead less the read side's is
// the fill of the line as two steady flows leave it, in frames. False until
// both sides have noted a block since the last reset. Any thread.
bool flow_leads(double* written_lead, double* read_lead);

// The fill the line would have if the capture noted a block at `at` (flow
// clock): what it holds for an output that goes on while no capture device
// exists. False until the output has noted a block. Any thread.
bool fill_if_written_at(double at, double* frames);

// The frames written so far and when the last of them was taken in (flow
// clock), as one pair; false before any. Where asked for, the time is the
// one the capture's steadiest lead over the last second gives: a block
// timed by a coarse report of the sound server's counts as its steady flow
// has it. Any thread.
bool written_so_far(double* frames, double* at);

// Whether written_so_far times the newest frame by the capture's steadiest
// lead (on PipeWire, whose timing reports move in steps of its quantum).
// The GUI thread, or the sound job that starts a Play, before the capture
// starts.
void take_capture_time_from_steadiest(bool asked);

// The frames the output has moved through the line so far, in the input's
// frames. The reading thread's own.
double frames_read_so_far();

// When frames were last written, on the flow clock; below 0 before any. Any
// thread.
double last_written_seconds();
