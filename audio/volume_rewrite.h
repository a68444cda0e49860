/* The volume rewrite: what the playback stream holds and has not yet played
   is written again at the master volume set now, so that a change of volume
   is heard at once rather than after the stream's buffer. Owns the output
   kept for it and the pipe by which a rewrite is asked. PulseAudio only; the
   functions say which thread calls them. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#if defined(MINIAUDIO_IMPLEMENTATION) && defined(MA_HAS_PULSEAUDIO)
/* For device_streams.c. Readies an initialised playback device's stream for
   rewrites: its first block is taken up as a new stream's. GUI thread,
   before the device starts. */
static void prepare_volume_rewrite(ma_device* device);

/* Keeps `frames`, the block the playback stream was just given, before the
   master volume, to write again. Playback thread, at the end of each data
   callback. */
static void keep_output_block(ma_device* device, const float* frames, ma_uint32 frame_count);
#endif
