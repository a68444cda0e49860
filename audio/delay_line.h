// The delay line, the four level peaks and the meters that show them.
//
// Threads:
// - capture_data and capture_stopped run on the capture device's thread, and
//   are the only writer of the delay line;
// - playback_data and playback_stopped run on the playback device's thread,
//   and are the only reader;
// - everything else runs on the GUI thread.
// The device-thread functions never allocate, lock, block or touch a widget;
// of the toolkit they call only Fl::awake, which never waits for the GUI
// thread (the GUI thread may be inside ma_device_uninit waiting for them).
#pragma once

#include <atomic>

#include "miniaudio.h"

// Stream format of every device: 32-bit float, interleaved stereo, 48 kHz.
constexpr ma_uint32 stream_channels = 2;
constexpr ma_uint32 stream_sample_rate = 48000;

extern ma_pcm_rb delay_line;
extern std::atomic<float> input_peak[2];   // left, right; linear, may go below 0
extern std::atomic<float> output_peak[2];

// Frames a delay of `seconds` holds: 48 frames a whole millisecond. 0 when the
// delay is below 1 ms, not a number, or larger than the ring buffer can hold.
ma_uint64 delay_line_frames(double seconds);

// The longest delay delay_line_frames accepts, in seconds (about 5592).
double longest_delay_seconds();

// Creates the delay line for a delay of `seconds`. MA_INVALID_ARGS when the
// delay is out of the range that delay_line_frames accepts, MA_OUT_OF_MEMORY
// when its storage cannot be had. GUI thread, while no device exists.
ma_result create_delay_line(double seconds);

// Frees the delay line. GUI thread, only after both devices are closed.
void release_delay_line();

// Frames the delay line holds now, and its capacity. GUI thread while playing.
ma_uint64 delay_line_stored_frames();
ma_uint64 delay_line_capacity();

void capture_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void playback_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void capture_stopped(ma_device* device);
void playback_stopped(ma_device* device);

// The library reports a stop through its notification callback; these pass
// the stop on to capture_stopped and playback_stopped.
void capture_notification(const ma_device_notification* notification);
void playback_notification(const ma_device_notification* notification);

// Awake handlers, GUI thread: set a device's two meters to 0.
void clear_input_meters(void*);
void clear_output_meters(void*);

// Shows `message`, a constant text, from any thread: the GUI thread shows it
// once its event loop runs.
void post_alert(const char* message);

// Shows the four peaks on the meters, then lowers each by 0.05. GUI thread,
// on every tick while playing.
void update_meters();
