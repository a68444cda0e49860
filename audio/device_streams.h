/* What the sound server says of a device's stream, where the audio library
   keeps it to itself. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the sound server has ended the stream of an open device: its
   device went away, or the server killed the stream. The library notices
   neither on PulseAudio: the device stays "started" and its callbacks stop
   coming. False on backends that stop the device themselves, and for a
   suspended stream, which goes on by itself once resumed. GUI thread, on a
   device that is initialised. */
ma_bool32 stream_ended_by_server(ma_device* device);

/* How long the sound server says sound takes through a device's stream, in
   seconds: for playback, what it holds of the stream and the sink's own
   latency; for capture, the source's latency and what it holds not yet
   sent. MA_FALSE where the server keeps no such account (backends other than
   PulseAudio), for a device that is not started, or when the server did
   not answer. GUI thread; it waits for the server's answer. */
ma_bool32 server_latency_seconds(ma_device* device, double* seconds);

/* Whether the PulseAudio server is PipeWire's (pipewire-pulse), which runs
   streams differently: MA_FALSE for PulseAudio itself and other backends.
   GUI thread; it waits for the server's answer. */
ma_bool32 sound_server_is_pipewire(ma_context* context);

/* How long a playback device holds what its data callback writes before it
   is heard, in seconds, where no server measures it: all its periods; on
   PulseAudio, should its server not answer (server_latency_seconds), what a
   period longer than the default costs the start (below 0); and 0 for no
   device. Playback thread. */
double output_buffer_seconds(ma_device* device);

/* Where a playback device's sound is heard: the frame of its stream, counted
   from the first it was given, that its card plays at `at_seconds` on the
   monotonic clock, by the sound server's latest timing report; now and then
   it asks for a fresh report, without waiting for it. MA_FALSE before the
   first report, and where the server keeps no such account (backends other
   than PulseAudio). Playback thread, in the data callback. */
ma_bool32 output_heard_position(ma_device* device, double* frame, double* at_seconds);

/* How many times the sound server has told that a playback stream ran dry,
   of all the streams prepared (prepare_output_stream); always 0 where it
   does not tell (backends other than PulseAudio). Playback thread. */
ma_uint32 output_underflows(void);

/* When a capture device's card took in the last frame of the block its
   data callback has just been given, on the monotonic clock, by the sound
   server's latest timing report: the library gathers the stream's frames
   into blocks of its period, which it hands on a varying while after they
   came. Counts the block as given; now and then asks for a fresh report,
   without waiting for it. MA_FALSE before the stream's first report, and
   where the server keeps no such account (backends other than PulseAudio).
   Capture thread, in the data callback, once for each block. */
ma_bool32 captured_block_time(ma_device* device, ma_uint32 frame_count, double* at_seconds);

/* Readies an initialised capture device's stream before it starts: its
   first block is taken up as a new stream's (captured_block_time). GUI
   thread, before the device starts. */
void prepare_capture_stream(ma_device* device);

/* Whether captured_block_time times a capture device's blocks once its
   stream has a report: on PulseAudio, for a stream at 48 kHz. Any thread. */
ma_bool32 capture_timing_reported(ma_device* device);

/* The period asked for the playback stream about to open, in seconds (0 for
   the backend's default). GUI thread, before the device is initialised. */
void note_playback_period(double seconds);

/* Readies an initialised playback device's stream before it starts: asks
   for a buffer of `buffer_seconds`, requested `request_seconds` at a time (0
   keeps what the stream opened with; PulseAudio only, where it waits for the
   server's answer), and has the device's first block take it up as a new
   stream (follow_output_block). GUI thread, before the device starts. */
void prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds);

/* Keeps account of what the playback stream was given: `frames`, the block
   its data callback just wrote, before the master volume. Playback thread, at
   the end of each data callback. */
void follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count);

/* Has what the playback stream holds and has not yet played, beyond the next
   few milliseconds, written again at the master volume that is set now, so
   that a change of volume is heard at once rather than after the stream's
   buffer. Where the server cannot rewrite a stream (backends other than
   PulseAudio), the change is heard after what the device buffers. Any
   thread; the playback thread does the writing. */
void rewrite_output_at_current_volume(void);

#ifdef __cplusplus
}
#endif
