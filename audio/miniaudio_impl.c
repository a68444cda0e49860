/* The audio library's implementation, compiled once into a static library of
   its own; everything else includes only its declarations.

   The WAV checks need the library's WAV reader, whose types it declares only
   in this implementation part, so they are compiled into this same
   translation unit. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"

#include "wav_format.c"
