/* What the sound server has ended (declared in server_ended.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio stream types live. */
#include "server_ended.h"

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

ma_bool32 audio_context_lost(ma_context* context)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (context != NULL && context->backend == ma_backend_pulseaudio) {
        ma_pa_context_state_t state = ((ma_pa_context_get_state_proc)context->pulse.pa_context_get_state)(
            (ma_pa_context*)context->pulse.pPulseContext);
        return state == MA_PA_CONTEXT_FAILED || state == MA_PA_CONTEXT_TERMINATED;
    }
#endif
    (void)context;
    return MA_FALSE;
}
