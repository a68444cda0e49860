// Copying stereo frames while taking their peaks: the one pass over the
// samples that both delay-line callbacks make.
//
// Pure functions of their arguments, with no state of their own: callable
// from any thread, an audio callback included. They never allocate, lock or
// block.
#pragma once

#include <cmath>
#include <cstddef>

// The running peak of each channel: the largest absolute sample seen, linear.
// Held in locals while a block is worked on, so that it stays in registers.
struct stereo_peak {
    float left, right;
};

// The larger of a running peak and a sample's absolute value. An equal value
// and a NaN leave the peak as it was; -0.0 counts as 0.
inline float raised(float peak, float sample)
{
    float magnitude = std::fabs(sample);
    return magnitude > peak ? magnitude : peak;
}

// The running peaks raised by one frame.
inline stereo_peak raised(stereo_peak peak, float left, float right)
{
    return {raised(peak.left, left), raised(peak.right, right)};
}

// Copies `frames` interleaved stereo frames and raises the running peaks over
// them, in one pass. The two ranges must not overlap.
stereo_peak copy_raising(stereo_peak peak, float* __restrict to, const float* __restrict from,
                         std::size_t frames);

// The peaks alone, over frames that are not copied (those a full delay line
// had no room for).
stereo_peak raising(stereo_peak peak, const float* from, std::size_t frames);
