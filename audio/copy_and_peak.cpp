#include "audio/copy_and_peak.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

constexpr size_t stream_channels = 2;

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define LAGORIN_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define LAGORIN_WIDE_VECTORS
#endif

// Four samples, two frames: left, right, left, right. Every x86-64 and ARM64
// processor has vectors of this size, so the compiler turns each operation on
// one into a single instruction.
typedef float frame_pair __attribute__((vector_size(16)));
typedef std::int32_t frame_pair_bits __attribute__((vector_size(16)));

constexpr size_t samples_per_pair = sizeof(frame_pair) / sizeof(float);
// Four independent running peaks keep the loop free of one long chain of
// dependent compares.
constexpr size_t pairs_per_step = 4;
constexpr size_t samples_per_step = samples_per_pair * pairs_per_step;

static inline frame_pair load_pair(const float* from)
{
    frame_pair samples;
    std::memcpy(&samples, from, sizeof samples);
    return samples;
}

static inline void store_pair(float* to, frame_pair samples)
{
    std::memcpy(to, &samples, sizeof samples);
}

// The larger of a running peak and a sample's absolute value, lane by lane.
// Clearing the sign bit makes -0.0 count as 0; a NaN compares false and
// leaves the peak as it was. The form compiles to one and and one max.
static inline frame_pair raised(frame_pair peak, frame_pair samples)
{
    frame_pair magnitude = reinterpret_cast<frame_pair>(
        reinterpret_cast<frame_pair_bits>(samples) & 0x7FFFFFFF);
    return magnitude > peak ? magnitude : peak;
}

static inline frame_pair spread(stereo_peak peak)
{
    return frame_pair{peak.left, peak.right, peak.left, peak.right};
}

// Folds the two frames of running peaks into one for each channel.
static inline stereo_peak folded(frame_pair running)
{
    return {std::max(running[0], running[2]), std::max(running[1], running[3])};
}

// Folds four running peaks back into one for each channel.
static inline stereo_peak gathered(frame_pair a, frame_pair b, frame_pair c, frame_pair d)
{
    frame_pair ab = a > b ? a : b, cd = c > d ? c : d;
    return folded(ab > cd ? ab : cd);
}

// Where the loader can pick a variant at start-up, processors with AVX2 or
// AVX-512 get one compiled for them, as the C library's memcpy does; there the
// compiler joins neighbouring pairs into wider vectors.
LAGORIN_WIDE_VECTORS
static stereo_peak copy_raising_in_vectors(stereo_peak peak, float* __restrict to,
                                           const float* __restrict from, size_t frames)
{
    const size_t sample_count = frames * stream_channels;
    size_t i = 0;
    if (sample_count >= samples_per_step) {
        frame_pair a = spread(peak), b = a, c = a, d = a;
        for (; i + samples_per_step <= sample_count; i += samples_per_step) {
            frame_pair sa = load_pair(from + i), sb = load_pair(from + i + 4),
                       sc = load_pair(from + i + 8), sd = load_pair(from + i + 12);
            store_pair(to + i, sa);
            store_pair(to + i + 4, sb);
            store_pair(to + i + 8, sc);
            store_pair(to + i + 12, sd);
            a = raised(a, sa);
            b = raised(b, sb);
            c = raised(c, sc);
            d = raised(d, sd);
        }
        peak = gathered(a, b, c, d);
    }
    for (; i < sample_count; i += stream_channels) {
        to[i] = from[i];
        to[i + 1] = from[i + 1];
        peak = raised(peak, from[i], from[i + 1]);
    }
    return peak;
}

// The variants are chosen behind a function of this file's own: every
// declaration of a function with variants must carry the same attribute, and
// the header's does not.
stereo_peak copy_raising(stereo_peak peak, float* __restrict to, const float* __restrict from,
                         size_t frames)
{
    return copy_raising_in_vectors(peak, to, from, frames);
}

stereo_peak raising(stereo_peak peak, const float* from, size_t frames)
{
    const size_t sample_count = frames * stream_channels;
    size_t i = 0;
    if (sample_count >= samples_per_pair) {
        frame_pair running = spread(peak);
        for (; i + samples_per_pair <= sample_count; i += samples_per_pair)
            running = raised(running, load_pair(from + i));
        peak = folded(running);
    }
    for (; i < sample_count; i += stream_channels)
        peak = raised(peak, from[i], from[i + 1]);
    return peak;
}
