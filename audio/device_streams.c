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

/* miniaudio's own period for PulseAudio playback streams, and the one asked
   for the playback stream now open. */
static const double pulse_default_period_seconds = 0.025;
static double pulse_period_asked_seconds = 0.025;

void note_playback_period(double seconds)
{
    pulse_period_asked_seconds = seconds > 0.0 ? seconds : pulse_default_period_seconds;
}

double output_buffer_seconds(ma_device* device)
{
    if (device == NULL || device->playback.internalSampleRate == 0)
        return 0.0;
    /* The sound server buffers on its own, and its timing reports, asked for
       from the data callbacks, held up the streams as they started on a slow
       machine (under ThreadSanitizer by a quarter of a second), so they are
       not asked for. Measured on a pipe sink read at exactly 48 kHz: a stream
       asked for a 50 ms period is heard 11 ms sooner after its first read
       than one with the default 25 ms, which the start makes up for as a
       buffer that holds less than nothing. */
    if (device->pContext->backend == ma_backend_pulseaudio)
        return -(pulse_period_asked_seconds - pulse_default_period_seconds) / 2.0;
    return (double)device->playback.internalPeriodSizeInFrames *
           (double)device->playback.internalPeriods / (double)device->playback.internalSampleRate;
}
