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

#if defined(MA_HAS_PULSEAUDIO)
/* The server's account of one stream, as the client library lays it out, up
   to the two latencies read here: a playback stream's (a sink input's) or a
   capture stream's (a source output's). The two differ only after the channel
   map, where a playback stream has its volume. */
typedef struct {
    ma_uint32 index;
    const char* name;
    ma_uint32 owner_module;
    ma_uint32 client;
    ma_uint32 device;
    ma_pa_sample_spec sample_spec;
    ma_pa_channel_map channel_map;
    ma_pa_cvolume volume;
    ma_uint64 buffer_usec; /* what the server holds of the stream */
    ma_uint64 device_usec; /* the sink's own latency */
} pulse_sink_input_info;

typedef struct {
    ma_uint32 index;
    const char* name;
    ma_uint32 owner_module;
    ma_uint32 client;
    ma_uint32 device;
    ma_pa_sample_spec sample_spec;
    ma_pa_channel_map channel_map;
    ma_uint64 buffer_usec; /* what the server holds, not yet sent */
    ma_uint64 device_usec; /* the source's own latency */
} pulse_source_output_info;

typedef void (*pulse_info_callback)(ma_pa_context* context, const void* info, int eol, void* userdata);
typedef ma_pa_operation* (*pulse_get_info_proc)(ma_pa_context* context, ma_uint32 index,
                                                pulse_info_callback callback, void* userdata);
typedef ma_uint32 (*pulse_stream_get_index_proc)(ma_pa_stream* stream);

typedef struct {
    ma_bool32 playback;
    ma_bool32 answered;
    double seconds;
} latency_answer;

static void take_latency(ma_pa_context* context, const void* info, int eol, void* userdata)
{
    latency_answer* answer = (latency_answer*)userdata;
    (void)context;
    if (eol != 0 || info == NULL)
        return;
    if (answer->playback) {
        const pulse_sink_input_info* input = (const pulse_sink_input_info*)info;
        answer->seconds = (double)(input->buffer_usec + input->device_usec) * 1e-6;
    } else {
        const pulse_source_output_info* output = (const pulse_source_output_info*)info;
        answer->seconds = (double)(output->buffer_usec + output->device_usec) * 1e-6;
    }
    answer->answered = MA_TRUE;
}

/* The client library's functions that the audio library does not load,
   looked up once. */
static pulse_get_info_proc get_sink_input_info;
static pulse_get_info_proc get_source_output_info;
static pulse_stream_get_index_proc stream_get_index;
static ma_bool32 looked_up;

static ma_bool32 load_stream_info(ma_context* context)
{
    if (!looked_up) {
        ma_log* log = ma_context_get_log(context);
        get_sink_input_info = (pulse_get_info_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                            "pa_context_get_sink_input_info");
        get_source_output_info = (pulse_get_info_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                               "pa_context_get_source_output_info");
        stream_get_index = (pulse_stream_get_index_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                 "pa_stream_get_index");
        looked_up = MA_TRUE;
    }
    return get_sink_input_info != NULL && get_source_output_info != NULL && stream_get_index != NULL;
}

/* Asks on the context's own connection, which only the GUI thread uses, and
   waits for the answer: the server answers such questions at once. */
static ma_bool32 pulse_stream_latency(ma_device* device, double* seconds)
{
    ma_context* context = device->pContext;
    const ma_bool32 playback = device->type == ma_device_type_playback;
    ma_pa_stream* stream = (ma_pa_stream*)(playback ? device->pulse.pStreamPlayback
                                                    : device->pulse.pStreamCapture);
    latency_answer answer = {playback, MA_FALSE, 0.0};
    ma_pa_operation* operation;
    ma_uint32 index;
    if (stream == NULL || pulse_stream_ended(context, stream) || !load_stream_info(context))
        return MA_FALSE;
    index = stream_get_index(stream);
    if (index == (ma_uint32)-1)
        return MA_FALSE;
    operation = (playback ? get_sink_input_info : get_source_output_info)(
        (ma_pa_context*)context->pulse.pPulseContext, index, take_latency, &answer);
    if (operation == NULL)
        return MA_FALSE;
    ma_wait_for_operation_and_unref__pulse(context, context->pulse.pMainLoop, operation);
    *seconds = answer.seconds;
    return answer.answered;
}
#endif

ma_bool32 server_latency_seconds(ma_device* device, double* seconds)
{
    *seconds = 0.0;
#if defined(MA_HAS_PULSEAUDIO)
    if (device != NULL && ma_device_get_state(device) == ma_device_state_started &&
        device->pContext->backend == ma_backend_pulseaudio)
        return pulse_stream_latency(device, seconds);
#endif
    (void)device;
    return MA_FALSE;
}

/* miniaudio's own period for PulseAudio playback streams, and the one asked
   for the playback stream now open. */
static const double pulse_default_period_seconds = 0.025;
static double pulse_period_asked_seconds = 0.025;
/* The longest period that shortening was measured for: longer ones count as
   this long. */
static const double pulse_measured_period_seconds = 0.05;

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
        return -(ma_min(pulse_period_asked_seconds, pulse_measured_period_seconds) -
                 pulse_default_period_seconds) / 2.0;
    return (double)device->playback.internalPeriodSizeInFrames *
           (double)device->playback.internalPeriods / (double)device->playback.internalSampleRate;
}
