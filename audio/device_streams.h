/* What the sound server says of a device's stream, where the audio library
   keeps it to itself. Each concern has a header of its own, included here:
   what the server has ended (server_ended.h), the latency question
   (server_latency.h), whether the server is PipeWire's
   (pipewire_detection.h), the streams' timing (stream_timing.h), the output's
   buffers and underflows (output_buffers.h) and the volume rewrite
   (volume_rewrite.h). This header readies and follows a playback stream for
   all of them at once, and forgets what was learnt through a closed
   context.

   "GUI thread" in these headers takes in a sound job (audio/sound_job.h): the
   GUI thread hands it the context and the devices, and leaves them be until
   the job is taken up, so the two never call here at once. */
#pragma once

#include "miniaudio.h"

#include "output_buffers.h"
#include "pipewire_detection.h"
#include "server_ended.h"
#include "server_latency.h"
#include "stream_timing.h"
#include "volume_rewrite.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets what was learnt through a context now closed: the server's name,
   and the client library's functions looked up in a library it may have
   unloaded. No device may be open. GUI thread. */
void forget_sound_library(void);

/* Readies an initialised playback device's stream before it starts: asks
   for a buffer of `buffer_seconds`, requested `request_seconds` at a time (0
   keeps what the stream opened with; PulseAudio only, where it waits for the
   server's answer), and has the device's first block take it up as a new
   stream (follow_output_block). On WASAPI it reads the stream's latency.
   GUI thread, before the device starts. */
void prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds);

/* Keeps account of what the playback stream was given: `frames`, the block
   its data callback just wrote, before the master volume. Playback thread, at
   the end of each data callback. */
void follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count);

#ifdef __cplusplus
}
#endif
