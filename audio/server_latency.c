/* The latency question asked of the sound server (declared in
   server_latency.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio stream types and the
   library's table of the client library's functions are declared. */
#include "server_latency.h"
#include "server_ended.h"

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
typedef void (*pulse_operation_cancel_proc)(ma_pa_operation* operation);

/* The client library's functions that the audio library does not load,
   looked up once a context. GUI thread: it alone asks. */
typedef struct {
    ma_bool32 looked_up;
    pulse_get_info_proc get_sink_input_info;
    pulse_get_info_proc get_source_output_info;
    pulse_stream_get_index_proc stream_get_index;
    pulse_operation_cancel_proc cancel_operation;
} latency_functions;

static latency_functions latency_library;

static void forget_latency_functions(void)
{
    memset(&latency_library, 0, sizeof latency_library);
}

static void take_latency(ma_pa_context* context, const void* info, int eol, void* userdata)
{
    latency_question* question = (latency_question*)userdata;
    (void)context;
    if (eol != 0 || info == NULL)
        return;
    if (question->playback) {
        const pulse_sink_input_info* input = (const pulse_sink_input_info*)info;
        question->seconds = (double)(input->buffer_usec + input->device_usec) * 1e-6;
    } else {
        const pulse_source_output_info* output = (const pulse_source_output_info*)info;
        question->seconds = (double)(output->buffer_usec + output->device_usec) * 1e-6;
    }
    question->answered = MA_TRUE;
}

static ma_bool32 load_stream_info(ma_context* context)
{
    latency_functions* library = &latency_library;
    if (!library->looked_up) {
        ma_log* log = ma_context_get_log(context);
        library->get_sink_input_info = (pulse_get_info_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                     "pa_context_get_sink_input_info");
        library->get_source_output_info = (pulse_get_info_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                        "pa_context_get_source_output_info");
        library->stream_get_index = (pulse_stream_get_index_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                          "pa_stream_get_index");
        library->cancel_operation = (pulse_operation_cancel_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                          "pa_operation_cancel");
        library->looked_up = MA_TRUE;
    }
    return library->get_sink_input_info != NULL && library->get_source_output_info != NULL &&
           library->stream_get_index != NULL && library->cancel_operation != NULL;
}

/* Asks on the context's own connection, which only the GUI thread uses. */
static ma_bool32 pulse_ask_latency(ma_device* device, latency_question* question)
{
    ma_context* context = device->pContext;
    const ma_bool32 playback = device->type == ma_device_type_playback;
    ma_pa_stream* stream = (ma_pa_stream*)(playback ? device->pulse.pStreamPlayback
                                                    : device->pulse.pStreamCapture);
    ma_uint32 index;
    if (stream == NULL || pulse_stream_ended(context, stream) || !load_stream_info(context))
        return MA_FALSE;
    index = latency_library.stream_get_index(stream);
    if (index == (ma_uint32)-1)
        return MA_FALSE;
    question->playback = playback;
    question->answered = MA_FALSE;
    question->seconds = 0.0;
    question->operation = (playback ? latency_library.get_sink_input_info : latency_library.get_source_output_info)(
        (ma_pa_context*)context->pulse.pPulseContext, index, take_latency, question);
    return question->operation != NULL;
}

/* Takes in whatever the server has sent on the context's connection, and
   waits for nothing. */
static int pulse_latency_answer(ma_context* context, latency_question* question, double* seconds)
{
    ma_pa_operation* operation = (ma_pa_operation*)question->operation;
    ma_pa_operation_state_t state;
    int round;
    *seconds = question->seconds;
    if (operation == NULL)
        return question->answered ? 1 : -1;
    for (round = 0; round < 16; ++round) {
        state = ((ma_pa_operation_get_state_proc)context->pulse.pa_operation_get_state)(operation);
        if (state != MA_PA_OPERATION_RUNNING)
            break;
        if (((ma_pa_mainloop_iterate_proc)context->pulse.pa_mainloop_iterate)(
                (ma_pa_mainloop*)context->pulse.pMainLoop, 0, NULL) <= 0)
            break;
    }
    state = ((ma_pa_operation_get_state_proc)context->pulse.pa_operation_get_state)(operation);
    if (state == MA_PA_OPERATION_RUNNING)
        return 0;
    ((ma_pa_operation_unref_proc)context->pulse.pa_operation_unref)(operation);
    question->operation = NULL;
    *seconds = question->seconds;
    return question->answered ? 1 : -1;
}
#else
static void forget_latency_functions(void) {}
#endif

ma_bool32 ask_server_latency(ma_device* device, latency_question* question)
{
    question->operation = NULL;
    question->answered = MA_FALSE;
#if defined(MA_HAS_PULSEAUDIO)
    if (device != NULL && ma_device_get_state(device) == ma_device_state_started &&
        device->pContext->backend == ma_backend_pulseaudio)
        return pulse_ask_latency(device, question);
#endif
    (void)device;
    return MA_FALSE;
}

int server_latency_answer(ma_context* context, latency_question* question, double* seconds)
{
    *seconds = 0.0;
#if defined(MA_HAS_PULSEAUDIO)
    if (context->backend == ma_backend_pulseaudio)
        return pulse_latency_answer(context, question, seconds);
#endif
    (void)context;
    (void)question;
    return -1;
}

void drop_latency_question(ma_context* context, latency_question* question)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (question->operation != NULL && context->backend == ma_backend_pulseaudio) {
        latency_library.cancel_operation((ma_pa_operation*)question->operation);
        ((ma_pa_operation_unref_proc)context->pulse.pa_operation_unref)((ma_pa_operation*)question->operation);
    }
#endif
    (void)context;
    question->operation = NULL;
}
