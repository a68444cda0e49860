/* The sound server's side of a device's stream (declared in
   device_streams.h).

   Not compiled on its own: miniaudio_impl.c includes it after the library's
   implementation, where the PulseAudio stream types and the library's table
   of the client library's functions are declared. */
#include "device_streams.h"

#if defined(MA_HAS_PULSEAUDIO)
/* The stream's state is a field the device thread's main loop updates as the
   server's messages arrive; reading it is a plain load of an enum. */
static ma_bool32 pulse_stream_ended(ma_context* context, ma_ptr stream)
{
    ma_pa_stream_state_t state;
    if (stream == NULL)
        return MA_FALSE;
    state = ((ma_pa_stream_get_state_proc)context->pulse.pa_stream_get_state)((ma_pa_stream*)stream);
    return state == MA_PA_STREAM_FAILED || state == MA_PA_STREAM_TERMINATED;
}
#endif

ma_bool32 stream_ended_by_server(ma_device* device)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio) {
        if (device->type == ma_device_type_capture)
            return pulse_stream_ended(device->pContext, device->pulse.pStreamCapture);
        return pulse_stream_ended(device->pContext, device->pulse.pStreamPlayback);
    }
#endif
    (void)device;
    return MA_FALSE;
}

double output_buffer_seconds(ma_device* device)
{
    /* The sound server's own buffering is left to the server. Its timing
       reports, asked for from the data callbacks, held up the streams as they
       started on a slow machine (under ThreadSanitizer by a quarter of a
       second), so they are not asked for. */
    if (device == NULL || device->pContext->backend == ma_backend_pulseaudio ||
        device->playback.internalSampleRate == 0)
        return 0.0;
    return (double)device->playback.internalPeriodSizeInFrames *
           (double)device->playback.internalPeriods / (double)device->playback.internalSampleRate;
}
