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

/* How long sound takes through a device's own buffering, in seconds: for a
   playback device, from the frame its data callback writes first to the time
   it is heard; for a capture device, from the time the last frame its data
   callback is handed was captured to now. This is the device's buffer: all
   its periods for playback, nothing for capture; on PulseAudio, whose server
   buffers on its own, nothing. 0 for no device. MA_FALSE while unknown.
   Device thread, inside its data callback; `frame_count` is the callback's. */
ma_bool32 device_latency_seconds(ma_device* device, ma_uint32 frame_count, double* seconds);

#ifdef __cplusplus
}
#endif
