#include "audio/time_stretch.h"

#include <algorithm>
#include <new>
#include <vector>

#include <soundtouch/SoundTouch.h>

// What each pull from the source asks for: small enough that a read takes
// little more from the line than it needs.
static constexpr ma_uint32 feed_block_frames = 256;

// How much silence priming puts in at once: more than a read at either
// extreme tempo ever leaves in its buffers (the largest read, and what one
// of its sequences makes beyond it).
static constexpr ma_uint32 priming_frames = 4 * largest_stretch_read;

// Runs silence through at `tempo` in one large piece and takes all it gives
// back, which grows its buffers, in and out, past what that tempo asks.
static void prime_at(time_stretch* stretch, double tempo, std::vector<float>& silence)
{
    set_stretch_tempo(stretch, tempo);
    stretch->engine->putSamples(silence.data(), priming_frames);
    while (stretch->engine->receiveSamples(silence.data(), priming_frames) > 0) {
    }
    std::fill(silence.begin(), silence.end(), 0.0f);
}

bool create_time_stretch(time_stretch* stretch)
{
    stretch->engine = new (std::nothrow) soundtouch::SoundTouch();
    stretch->feed_block = new (std::nothrow) float[feed_block_frames * stream_channels];
    if (!stretch->engine || !stretch->feed_block) {
        free_time_stretch(stretch);
        return false;
    }
    stretch->engine->setChannels(stream_channels);
    stretch->engine->setSampleRate(stream_sample_rate);
    std::vector<float> silence(priming_frames * stream_channels);
    prime_at(stretch, slowest_stretch_tempo, silence);
    prime_at(stretch, fastest_stretch_tempo, silence);
    set_stretch_tempo(stretch, 1.0);
    clear_time_stretch(stretch);
    return true;
}

void free_time_stretch(time_stretch* stretch)
{
    delete stretch->engine;
    delete[] stretch->feed_block;
    *stretch = time_stretch{};
}

void set_stretch_tempo(time_stretch* stretch, double tempo)
{
    stretch->tempo = std::clamp(tempo, slowest_stretch_tempo, fastest_stretch_tempo);
    stretch->engine->setTempo(stretch->tempo);
}

ma_uint32 read_stretched(time_stretch* stretch, float* out, ma_uint32 frames, stretch_source source,
                         void* context)
{
    frames = std::min(frames, largest_stretch_read);
    soundtouch::SoundTouch& engine = *stretch->engine;
    while (engine.numSamples() < frames) {
        const ma_uint32 given = source(context, stretch->feed_block, feed_block_frames);
        if (given == 0)
            break;
        engine.putSamples(stretch->feed_block, given);
    }
    return engine.receiveSamples(out, frames);
}

double stretch_held_frames(const time_stretch* stretch)
{
    return stretch->engine->numUnprocessedSamples() + stretch->engine->numSamples() * stretch->tempo;
}

void clear_time_stretch(time_stretch* stretch)
{
    stretch->engine->clear();
}
