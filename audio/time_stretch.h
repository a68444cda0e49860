// The time-stretcher of the playback side: plays what it is fed slower or
// faster than it came, its pitch kept (SoundTouch), so that the heard delay
// can grow or shrink while the programme plays.
//
// It is created and freed on the GUI thread, while no device reads it, and
// used on the playback thread alone in between. Creating it primes it at the
// fastest and slowest tempos and the largest blocks it takes, so that its
// buffers are as large as they will ever be: from then on neither setting
// the tempo nor reading allocates, locks or blocks.
#pragma once

#include "audio/stream_format.h"

namespace soundtouch {
class SoundTouch;
}

// Tempos it is primed for: the programme played up to a fifth slower or
// faster.
constexpr double slowest_stretch_tempo = 0.8;
constexpr double fastest_stretch_tempo = 1.25;
// The most frames one read asks for.
constexpr ma_uint32 largest_stretch_read = 8192;

// Where the stretcher's input comes from: puts up to `frames` frames at
// `into` and returns how many it gave; fewer when there are no more.
typedef ma_uint32 (*stretch_source)(void* context, float* into, ma_uint32 frames);

struct time_stretch {
    soundtouch::SoundTouch* engine = nullptr;
    float* feed_block = nullptr;  // what the source gives, on its way in
    double tempo = 1.0;
};

// False when its memory cannot be had. GUI thread.
bool create_time_stretch(time_stretch* stretch);
// GUI thread, while no device reads it; harmless on one never created.
void free_time_stretch(time_stretch* stretch);

// Input frames played per output frame from the next read on: above 1 the
// programme plays faster (the delay shrinks), below 1 slower (it grows).
// Clamped to the tempos it was primed for.
void set_stretch_tempo(time_stretch* stretch, double tempo);

// Fills `out` with `frames` stretched frames (at most largest_stretch_read),
// pulling from `source` as much as they take. Returns the frames filled:
// fewer when the source ran short. Playback thread.
ma_uint32 read_stretched(time_stretch* stretch, float* out, ma_uint32 frames, stretch_source source,
                         void* context);

// The input frames taken from the source and not yet heard: what the
// stretcher holds adds this much to the heard delay. Playback thread.
double stretch_held_frames(const time_stretch* stretch);

// Forgets what it holds, ready for a new stretch at its tempo. Playback
// thread, or the GUI thread while no device reads it.
void clear_time_stretch(time_stretch* stretch);
