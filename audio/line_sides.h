// The delay line with its two sides, as a Play uses them: the ring
// (delay_line.h), the capture side that writes it (capture_writer.h) and the
// playback side that reads it (playback_reader.h), made and counted
// together.
#pragma once

#include "miniaudio.h"

// Creates the delay line for a delay of `seconds`, with slack beyond it for
// the devices' jitter and for blocks of up to `block_seconds` and room for
// the heard delay to move up to `room_seconds` (audio/delay_move.h), and starts
// both its sides and the measure of its flow (line_flow.h) afresh: nothing
// a last line's sides were asked carries over. MA_INVALID_ARGS when the delay
// is out of the range that delay_line_frames accepts, MA_OUT_OF_MEMORY when
// its storage cannot be had. GUI thread, while no device exists.
ma_result create_delay_line(double seconds, double block_seconds = 0.0, double room_seconds = 0.0);

// How many blocks the capture (or the playback) callback has moved so far,
// counting on from one device to the next. Any thread.
unsigned blocks_moved(ma_device_type type);
