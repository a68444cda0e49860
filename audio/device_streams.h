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

/* How long a playback device holds what its data callback writes before it
   is heard, in seconds: all its periods; on PulseAudio, whose server buffers
   on its own, what a period longer than the default costs the start (below
   0), and 0 for no device. Playback thread. */
double output_buffer_seconds(ma_device* device);

/* The period asked for the playback stream about to open, in seconds (0 for
   the backend's default). GUI thread, before the device is initialised. */
void note_playback_period(double seconds);

#ifdef __cplusplus
}
#endif
