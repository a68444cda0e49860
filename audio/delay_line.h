// The delay line: the ring of frames between the two devices, and its
// lifetime. Its two sides have files of their own: the capture side, which
// writes it (audio/capture_writer.h), and the playback side, which reads it
// (audio/playback_reader.h).
//
// Threads:
// - the capture thread is the line's only writer, the playback thread its
//   only reader; while no device runs on a side, the GUI thread (or the sound
//   job that opens the returning device) stands in for it;
// - create and release run on the GUI thread, while neither device exists.
// Nothing here allocates, locks or blocks but create and release.
#pragma once

#include "audio/stream_format.h"
#include "miniaudio.h"

extern ma_pcm_rb delay_line;

// Frames a delay of `seconds` holds: 48 frames a whole millisecond. 0 when the
// delay is below 1 ms, not a number, or larger than the ring buffer can hold.
// Any thread.
ma_uint64 delay_line_frames(double seconds);

// The longest delay delay_line_frames accepts, in seconds (about 5592). Any
// thread.
double longest_delay_seconds();

// Makes the ring for a delay of `seconds`, with slack beyond it for the
// devices' jitter and for blocks of up to `block_seconds`, and room for a
// delay of up to `room_seconds` (never less than the delay) that the heard
// delay may later move to (audio/delay_move.h); a Play makes it
// with its sides (create_delay_line, audio/line_sides.h). MA_INVALID_ARGS
// when the delay is out of the range that delay_line_frames accepts,
// MA_OUT_OF_MEMORY when its storage cannot be had. GUI thread, while no
// device exists.
ma_result make_delay_ring(double seconds, double block_seconds, double room_seconds = 0.0);

// Frees the delay line. GUI thread, only after both devices are closed.
void release_delay_line();

// Frames the delay line holds now, and the delay in frames: how full it runs
// while playing. Its storage holds a quarter of a second and two of the
// devices' blocks more (less only for the very longest delays), which absorbs
// the devices' scheduling jitter. Any thread while the line exists: the GUI
// thread, the sound job that opens a returning input, and the two sides.
ma_uint64 delay_line_stored_frames();
ma_uint64 delay_line_capacity();

// The slack the storage holds beyond the delay, in frames. Any thread while
// the line exists.
ma_uint64 delay_line_slack_frames();

// The largest delay the storage holds with its slack, in frames: how far a
// move of the heard delay may raise it, the ring being made once at Play.
// Any thread while the line exists.
ma_uint64 delay_line_room_frames();

// Makes `frames` (at most the room) the delay the line is held at from now
// on: what a start's trim, a returning device's make-up and the keeper take
// as the delay once a move of the heard delay has arrived. GUI thread.
void set_delay_line_delay(ma_uint64 frames);

// pad_with_silence writes up to `frames` frames of silence, as far as they
// fit; discard_frames drops up to `frames` of the oldest frames. Each is
// called only by whoever is the line's writer (pad) or reader (discard) at
// the time. pad_with_silence: the capture thread (a returning capture's
// make-up) or, while no capture device runs, the GUI thread (the silence for
// an absent input) or the sound job that opens the returning input.
// discard_frames: the playback thread (the start's trim, a stall's or a
// stop's drop) or, while no playback device runs, the GUI thread.
void pad_with_silence(ma_uint64 frames);
void discard_frames(ma_uint64 frames);
