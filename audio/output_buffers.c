/* What the playback stream buffers, and when it ran dry (declared in
   output_buffers.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio stream types and the
   library's table of the client library's functions are declared. */
#include "output_buffers.h"
#include "wasapi_streams.h"

#include <string.h>

/* miniaudio's own period for PulseAudio playback streams. */
static const double pulse_default_period_seconds = 0.025;
/* The longest period that shortening was measured for: longer ones count as
   this long. */
static const double pulse_measured_period_seconds = 0.05;

/* The period asked for the playback stream now open, set by the GUI thread
   before the device is initialised and read by the playback thread after it
   starts; and the times the server has told that the playback stream ran
   dry, counted by the playback thread, whose main loop hears of it. */
typedef struct {
    double period_asked_seconds;
    ma_uint32 underflows_told;
} output_buffering;

/* Starts at the default period, as the library's streams do. */
static output_buffering buffering = {0.025, 0};

void note_playback_period(double seconds)
{
    buffering.period_asked_seconds = seconds > 0.0 ? seconds : pulse_default_period_seconds;
}

double output_buffer_seconds(ma_device* device)
{
    if (device == NULL || device->playback.internalSampleRate == 0)
        return 0.0;
    /* The sound server buffers on its own, and its timing reports, asked for
       from the data callbacks, held up the streams as they started on a slow
       machine, so they are not asked for. A period longer than the default is
       heard sooner after its first read, which the start makes up for as a
       buffer that holds less than nothing (docs/measurements.md, "The
       playback stream's buffer on PulseAudio"). */
    if (device->pContext->backend == ma_backend_pulseaudio)
        return -(ma_min(buffering.period_asked_seconds, pulse_measured_period_seconds) -
                 pulse_default_period_seconds) / 2.0;
#if defined(MA_HAS_WASAPI)
    {
        double held = 0.0;
        if (device->pContext->backend == ma_backend_wasapi && wasapi_output_held(device, &held))
            return held;
    }
#endif
    return (double)device->playback.internalPeriodSizeInFrames *
           (double)device->playback.internalPeriods / (double)device->playback.internalSampleRate;
}

output_hold_state output_hold_report(ma_device* device, output_hold* hold)
{
    memset(hold, 0, sizeof *hold);
#if defined(MA_HAS_WASAPI)
    if (device != NULL && device->pContext->backend == ma_backend_wasapi)
        return wasapi_output_hold(device, hold);
#endif
    (void)device;
    return output_hold_not_told;
}

#if defined(MA_HAS_PULSEAUDIO)
/* Asks for the buffer on the GUI thread, where the device's main loop is
   free: no device thread runs it before the device starts. */
static void ask_output_buffer(ma_device* device, double buffer_seconds, double request_seconds)
{
    ma_context* context = device->pContext;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    const double rate = (double)device->playback.internalSampleRate;
    const ma_uint32 bytes_per_frame =
        ma_get_bytes_per_frame(device->playback.internalFormat, device->playback.internalChannels);
    ma_pa_buffer_attr attr;
    ma_pa_operation* operation;
    if (stream == NULL || buffer_seconds <= 0.0 || request_seconds <= 0.0)
        return;
    attr.maxlength = (ma_uint32)-1;
    attr.tlength = (ma_uint32)(buffer_seconds * rate) * bytes_per_frame;
    attr.prebuf = (ma_uint32)-1;
    attr.minreq = (ma_uint32)(request_seconds * rate) * bytes_per_frame;
    attr.fragsize = (ma_uint32)-1;
    operation = ((ma_pa_stream_set_buffer_attr_proc)context->pulse.pa_stream_set_buffer_attr)(stream, &attr, NULL, NULL);
    if (operation != NULL)
        ma_wait_for_operation_and_unref__pulse(context, device->pulse.pMainLoop, operation);
}

/* Playback thread, from its main loop; `userdata` is the count's owner. */
static void count_output_underflow(ma_pa_stream* stream, void* userdata)
{
    output_buffering* counted = (output_buffering*)userdata;
    (void)stream;
    counted->underflows_told++;
}

typedef void (*pulse_notify_callback)(ma_pa_stream*, void*);
typedef void (*pulse_set_notify_proc)(ma_pa_stream*, pulse_notify_callback, void*);

static void count_output_underflows(ma_device* device)
{
    pulse_set_notify_proc set_underflow_callback;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    set_underflow_callback = (pulse_set_notify_proc)ma_dlsym(NULL, device->pContext->pulse.pulseSO,
                                                             "pa_stream_set_underflow_callback");
    if (stream != NULL && set_underflow_callback != NULL)
        set_underflow_callback(stream, count_output_underflow, &buffering);
}
#endif

ma_uint32 output_underflows(void)
{
#if defined(MA_HAS_PULSEAUDIO)
    return buffering.underflows_told;
#else
    return 0;
#endif
}
