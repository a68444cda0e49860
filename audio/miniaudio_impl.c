/* The audio library's implementation, compiled once into a static library of its own. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
