/* What the sound server has ended: a device's stream, or the context's whole
   connection. The audio library notices neither on PulseAudio. Nothing here
   keeps state: each answer is read from the client library as it is asked. */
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

/* Whether the context's connection to its sound server has ended: the
   server went away (it restarted or crashed), and nothing can be listed
   through the context again. It notices as it next talks to the server, as
   the devices are listed. MA_FALSE on backends with no server. GUI
   thread. */
ma_bool32 audio_context_lost(ma_context* context);

#ifdef __cplusplus
}
#endif

#if defined(MINIAUDIO_IMPLEMENTATION) && defined(MA_HAS_PULSEAUDIO)
/* For the other stream files, inside the audio library's implementation:
   whether the server has ended `stream` (NULL is not ended). Any thread. */
static ma_bool32 pulse_stream_ended(ma_context* context, ma_ptr stream);
#endif
