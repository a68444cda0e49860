// The delay line: its lifetime and the two data callbacks that write and read
// it.
//
// Threads:
// - capture_data runs on the capture device's thread, the only writer;
// - playback_data runs on the playback device's thread, the only reader;
// - everything else runs on the GUI thread unless its note says otherwise,
//   and creates or frees the line only while neither device exists.
// The callbacks never allocate, lock, block or call the window; of the toolkit
// they call only Fl::awake, on a failure (audio/gui_thread.h).
#pragma once

#include "audio/stream_format.h"
#include "miniaudio.h"

extern ma_pcm_rb delay_line;

// Frames a delay of `seconds` holds: 48 frames a whole millisecond. 0 when the
// delay is below 1 ms, not a number, or larger than the ring buffer can hold.
ma_uint64 delay_line_frames(double seconds);

// The longest delay delay_line_frames accepts, in seconds (about 5592).
double longest_delay_seconds();

// Creates the delay line for a delay of `seconds`, with slack beyond it for
// the devices' jitter and for blocks of up to `block_seconds`.
// MA_INVALID_ARGS when the delay is out of the range that delay_line_frames
// accepts, MA_OUT_OF_MEMORY when its storage cannot be had. GUI thread, while
// no device exists.
ma_result create_delay_line(double seconds, double block_seconds = 0.0);

// Frees the delay line. GUI thread, only after both devices are closed.
void release_delay_line();

// Frames the delay line holds now, and the delay in frames: how full it runs
// while playing. Its storage holds a quarter of a second and two of the
// devices' blocks more (less only for the very longest delays), which absorbs
// the devices' scheduling jitter.
// GUI thread while playing.
ma_uint64 delay_line_stored_frames();
ma_uint64 delay_line_capacity();

// Has the playback device's next read drop what the line holds beyond the
// delay less the devices' latency, and read directly from then on. GUI
// thread, before it starts the playback device. With `latency_to_come` the
// output plays silence until take_off_at_start gives the latency (for up to
// two seconds); without, it takes off its own buffer (output_buffer_seconds).
void trim_to_delay_at_next_read(bool latency_to_come);

// Whether a stop in the output's position counts only once the sound server
// has told that the stream ran dry (on PipeWire, whose timing reports now
// and then fall behind and catch up). GUI thread, before the output starts.
void count_stops_only_when_told(bool told);

// How many blocks the capture (or the playback) callback has moved so far,
// counting on from one device to the next. Any thread.
unsigned blocks_moved(ma_device_type type);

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

// How long sound takes through both devices, in seconds, as measured while
// the started output waits; below 0 when it could not be measured. GUI
// thread.
void take_off_at_start(double latency_seconds, double input_seconds = 0.0);

// When the output's first read after the last trim was made, on the clock of
// audio/line_flow.h; below 0 until it has been made. Any thread.
double output_start_seconds();

// How the output reads the line from its next block on: through the
// resampler at `ratio` (output frames per input frame; the first such request
// since reading directly starts the resampler afresh), or directly. GUI
// thread; output_resampled tells which was asked last.
void read_output_resampled(double ratio);
void read_output_directly();
bool output_resampled();

// The data callbacks. Each block's frames go through the line one delay
// later, and raise the peaks of audio/level_meters.h.
void capture_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void playback_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);

// What capture_data does with a block whose last frame the card took in at
// `captured_at` (flow clock), as the sound server's timing report tells: for
// a simulated device that the server times. Capture thread.
void capture_timed_block(const void* input, ma_uint32 frame_count, double captured_at);

// pad_with_silence writes up to `frames` frames of silence, as far as they
// fit; discard_frames drops up to `frames` of the oldest frames. Each is
// called only by whoever is the line's writer (pad) or reader (discard) at
// the time: the capture thread (a returning capture's make-up) or, while no
// capture device runs, the GUI thread or the sound job that opens the
// returning input; the playback thread (the start's trim, a stall's or a
// stop's drop) or, while no playback device runs, the GUI thread.
void pad_with_silence(ma_uint64 frames);
void discard_frames(ma_uint64 frames);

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
// the timing of a stream's first moments is not yet its own. GUI thread,
// before it starts a capture device.
void make_up_at_first_block(double fill_frames);

// Whether a returning capture has yet to make the line up, or is still
// following its timing: until then, the fill stands for nothing the delay
// keeper could act on (the output reads on while the capture's first blocks
// are on their way). GUI thread.
bool making_up_the_line();

// For the resampling reader, playback thread: take_from_line copies up to
// `frames` frames out of the line and returns how many it had;
// copy_before_read_position copies the `frames` frames the output read last
// (silence where the capture may have written over them).
ma_uint32 take_from_line(float* destination, ma_uint32 frames);
void copy_before_read_position(float* destination, ma_uint32 frames);
