/* The audio library's implementation, compiled once into a static library of
   its own; everything else includes only its declarations.

   The WAV checks and the look at a device's stream need types the library
   declares only in this implementation part (its WAV reader, its PulseAudio
   stream), so they are compiled into this same translation unit. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"

#include "wav_format.c"
#include "device_streams.c"
