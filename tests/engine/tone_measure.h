// Measures of a steady tone on the left channel of interleaved stereo, as
// the stretcher's and the moving delay's tests judge what they play: its
// frequency, its level and its largest step from one sample to the next.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "audio/stream_format.h"

namespace tone_measure {

constexpr double pi = 3.14159265358979323846;

// The tone's frequency over `frames` frames of the left channel from `from`,
// from its rising zero crossings, interpolated between samples.
inline double frequency(const std::vector<float>& s, size_t from, size_t frames)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < from + frames && 2 * i < s.size(); ++i) {
        const float a = s[2 * (i - 1)], b = s[2 * i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = (i - 1) + a / (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * stream_sample_rate / (last - first) : 0.0;
}

inline double rms(const std::vector<float>& s, size_t from, size_t frames)
{
    double sum = 0.0;
    for (size_t i = from; i < from + frames; ++i)
        sum += s[2 * i] * s[2 * i];
    return std::sqrt(sum / frames);
}

// The largest step from one sample to the next of the left channel from
// `from` to `to`, as a multiple of the largest step of a tone of
// `tone_hz` and `amplitude`: a click is a step of several.
inline double largest_step(const std::vector<float>& s, size_t from, size_t to, double tone_hz, double amplitude)
{
    double largest = 0.0;
    for (size_t i = from + 1; i < to && 2 * i < s.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(s[2 * i] - s[2 * (i - 1)])));
    return largest / (2.0 * amplitude * std::sin(pi * tone_hz / stream_sample_rate));
}

}  // namespace tone_measure
