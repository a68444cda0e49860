// Checks the engine's tests share: whether a device is open, the delayed
// output's volume, and everything that must hold once playing has stopped.
#pragma once

#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/play_control.h"
#include "recording_view.h"

inline bool device_open(const ma_device& device)
{
    return ma_device_get_state(&device) != ma_device_state_uninitialized;
}

// The master volume of the delay's playback device: 0 while a skip mutes it.
inline float delayed_output_volume()
{
    float factor = -1;
    ma_device_get_master_volume(&playback_device, &factor);
    return factor;
}

inline void expect_stopped()
{
    EXPECT_FALSE(playing);
    EXPECT_FALSE(device_open(capture_device));
    EXPECT_FALSE(device_open(playback_device));
    EXPECT_EQ(delay_line_capacity(), 0u);
    EXPECT_FALSE(view.play_lit);
    EXPECT_FALSE(view.playing);
}
