// The one stream format of every device, the delay line and the skip file as
// it is decoded: 32-bit float, interleaved stereo, 48 kHz. The engine's C and
// C++ files both include it, so it is written in the C they share.
#pragma once

#include "miniaudio.h"

#define stream_format ma_format_f32
enum {
    stream_channels = 2,
    stream_sample_rate = 48000,
    stream_frame_bytes = stream_channels * sizeof(float),  // 8
};
