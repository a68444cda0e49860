/* What the system's audio engine says of a playback stream on WASAPI, where
   the audio library keeps its COM objects to itself: what the stream holds
   in front of the next block, where its sound is heard, and what the start
   took off, for the event log. Owns what it follows of the one playback
   stream. Reached through the device stream functions (device_streams.h),
   on Windows only; the functions say which thread calls them. */
#pragma once

#include "miniaudio.h"
#include "output_hold.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MA_HAS_WASAPI)
/* Takes up a playback device's new stream: its latency, and whether its
   padding can be had at all. GUI thread, before the device starts. */
void wasapi_prepare_output(ma_device* device);

/* Counts `frame_count` frames as given to the stream. Playback thread, at
   the end of each data callback. */
void wasapi_follow_output_block(ma_device* device, ma_uint32 frame_count);

/* Where the output is heard now (output_heard_position). Playback thread, in
   the data callback, before its block. */
ma_bool32 wasapi_heard_position(ma_device* device, double* frame, double* at_seconds);

/* How long the next block waits before it is heard (output_buffer_seconds);
   false until a few blocks have shown it. Playback thread, in the data
   callback, after wasapi_heard_position. */
ma_bool32 wasapi_output_held(ma_device* device, double* seconds);

/* What the start took off, for the event log (output_hold_report). GUI
   thread. */
output_hold_state wasapi_output_hold(ma_device* device, output_hold* hold);
#endif

#ifdef __cplusplus
}
#endif
