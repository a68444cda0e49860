/* Whether the PulseAudio server is PipeWire's, which runs streams
   differently: asked of the server once a context, and kept until the
   context closes. GUI thread only. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the PulseAudio server is PipeWire's (pipewire-pulse), which runs
   streams differently: MA_FALSE for PulseAudio itself and other backends.
   GUI thread; it waits for the server's answer, the first time a context
   asks. */
ma_bool32 sound_server_is_pipewire(ma_context* context);

#ifdef __cplusplus
}
#endif

#if defined(MINIAUDIO_IMPLEMENTATION)
/* For device_streams.c: forgets the answer of a context now closed. GUI
   thread. */
static void forget_server_name(void);
#endif
