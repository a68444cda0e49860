/* The sound server's side of a device's stream (declared in
   device_streams.h): each concern's file, and what readies and follows a
   playback stream for all of them.

   Not compiled on its own: miniaudio_impl.c includes it after the library's
   implementation, where the PulseAudio stream types and the library's table
   of the client library's functions are declared; it includes each
   concern's file in turn, after those whose functions it uses. The WASAPI
   side (wasapi_streams.c) is compiled on its own. */
#include "device_streams.h"
#include "wasapi_streams.h"

#include "server_ended.c"
#include "server_latency.c"
#include "pipewire_detection.c"
#include "stream_timing.c"
#include "output_buffers.c"
#include "volume_rewrite.c"

void forget_sound_library(void)
{
    forget_server_name();
    forget_latency_functions();
    forget_timing_functions();
}

void prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds)
{
    if (device == NULL)
        return;
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio) {
        keep_reports_coming(device);
        count_output_underflows(device);
        ask_output_buffer(device, buffer_seconds, request_seconds);
        prepare_volume_rewrite(device);
    }
#endif
#if defined(MA_HAS_WASAPI)
    if (device->pContext->backend == ma_backend_wasapi)
        wasapi_prepare_output(device);
#endif
    (void)buffer_seconds;
    (void)request_seconds;
}

void follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count)
{
    if (device == NULL)
        return;
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio)
        keep_output_block(device, frames, frame_count);
#endif
#if defined(MA_HAS_WASAPI)
    if (device->pContext->backend == ma_backend_wasapi)
        wasapi_follow_output_block(device, frame_count);
#endif
    (void)frames;
    (void)frame_count;
}
