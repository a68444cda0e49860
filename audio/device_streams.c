/* The sound server's side of a device's stream (declared in
   device_streams.h).

   Not compiled on its own: miniaudio_impl.c includes it after the library's
   implementation, where the PulseAudio stream types and the library's table
   of the client library's functions are declared. */
#include "device_streams.h"
#include <string.h>

#include "wasapi_streams.c"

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

typedef void (*pulse_operation_cancel_proc)(ma_pa_operation* operation);

/* The client library's functions that the audio library does not load,
   looked up once. */
static pulse_get_info_proc get_sink_input_info;
static pulse_get_info_proc get_source_output_info;
static pulse_stream_get_index_proc stream_get_index;
static pulse_operation_cancel_proc cancel_operation;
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
        cancel_operation = (pulse_operation_cancel_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                 "pa_operation_cancel");
        looked_up = MA_TRUE;
    }
    return get_sink_input_info != NULL && get_source_output_info != NULL && stream_get_index != NULL &&
           cancel_operation != NULL;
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
    index = stream_get_index(stream);
    if (index == (ma_uint32)-1)
        return MA_FALSE;
    question->playback = playback;
    question->answered = MA_FALSE;
    question->seconds = 0.0;
    question->operation = (playback ? get_sink_input_info : get_source_output_info)(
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
#endif

#if defined(MA_HAS_PULSEAUDIO)
/* The server's description of itself, as the client library lays it out, up
   to the one entry used here. */
typedef struct {
    const char* user_name;
    const char* host_name;
    const char* server_version;
    const char* server_name;
} pulse_server_info;
typedef void (*pulse_server_info_callback)(ma_pa_context* context, const pulse_server_info* info, void* userdata);
typedef ma_pa_operation* (*pulse_get_server_info_proc)(ma_pa_context* context, pulse_server_info_callback callback,
                                                       void* userdata);

static void take_server_name(ma_pa_context* context, const pulse_server_info* info, void* userdata)
{
    ma_bool32* pipewire = (ma_bool32*)userdata;
    (void)context;
    *pipewire = info != NULL && info->server_name != NULL && strstr(info->server_name, "PipeWire") != NULL;
}

/* Asks on the context's own connection, as pulse_ask_latency does, and waits
   for the answer. */
static ma_bool32 pulse_server_is_pipewire(ma_context* context)
{
    ma_bool32 pipewire = MA_FALSE;
    ma_pa_operation* operation;
    pulse_get_server_info_proc get_server_info = (pulse_get_server_info_proc)ma_dlsym(
        NULL, context->pulse.pulseSO, "pa_context_get_server_info");
    if (get_server_info == NULL)
        return MA_FALSE;
    operation = get_server_info((ma_pa_context*)context->pulse.pPulseContext, take_server_name, &pipewire);
    if (operation == NULL)
        return MA_FALSE;
    ma_wait_for_operation_and_unref__pulse(context, context->pulse.pMainLoop, operation);
    return pipewire;
}
#endif

/* The server's name is asked once a context: the answer stays while the
   connection does. */
static ma_bool32 server_asked;
static ma_bool32 server_is_pipewire;

ma_bool32 sound_server_is_pipewire(ma_context* context)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (context != NULL && context->backend == ma_backend_pulseaudio) {
        if (!server_asked)
            server_is_pipewire = pulse_server_is_pipewire(context);
        server_asked = MA_TRUE;
        return server_is_pipewire;
    }
#endif
    (void)context;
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
        cancel_operation((ma_pa_operation*)question->operation);
        ((ma_pa_operation_unref_proc)context->pulse.pa_operation_unref)((ma_pa_operation*)question->operation);
    }
#endif
    (void)context;
    question->operation = NULL;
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

#if defined(MA_HAS_PULSEAUDIO)
#include <sys/time.h>
#include <time.h>

/* The client library's timing report, as it lays it out. */
typedef struct {
    struct timeval timestamp;
    int synchronized_clocks;
    ma_uint64 sink_usec;
    ma_uint64 source_usec;
    ma_uint64 transport_usec;
    int playing;
    int write_index_corrupt;
    ma_int64 write_index;
    int read_index_corrupt;
    ma_int64 read_index;
    ma_uint64 configured_sink_usec;
    ma_uint64 configured_source_usec;
    ma_int64 since_underrun;
} pulse_timing_info;
typedef void (*pulse_success_callback)(ma_pa_stream*, int, void*);
typedef ma_pa_operation* (*pulse_update_timing_proc)(ma_pa_stream*, pulse_success_callback, void*);
typedef const pulse_timing_info* (*pulse_get_timing_proc)(ma_pa_stream*);

/* The client library's timing functions, which the audio library does not
   load; looked up once, on the GUI thread before a device starts
   (prepare_capture_stream, prepare_output_stream): the device threads only
   read them. */
static pulse_update_timing_proc update_timing;
static pulse_get_timing_proc get_timing;

static ma_bool32 load_timing(ma_context* context)
{
    if (update_timing == NULL) {
        update_timing = (pulse_update_timing_proc)ma_dlsym(NULL, context->pulse.pulseSO, "pa_stream_update_timing_info");
        get_timing = (pulse_get_timing_proc)ma_dlsym(NULL, context->pulse.pulseSO, "pa_stream_get_timing_info");
    }
    return update_timing != NULL && get_timing != NULL;
}

/* The frame of the stream that a report says the card plays at the report's
   time; `reported_at` is that time on the real-time clock. */
static double reported_heard_frame(ma_device* device, const pulse_timing_info* report, double* reported_at)
{
    const ma_uint32 bytes_per_frame =
        ma_get_bytes_per_frame(device->playback.internalFormat, device->playback.internalChannels);
    *reported_at = (double)report->timestamp.tv_sec + (double)report->timestamp.tv_usec * 1e-6;
    return (double)report->read_index / bytes_per_frame -
           (double)report->sink_usec * 1e-6 * device->playback.internalSampleRate;
}

/* Reports are asked for no more often than this: the callback can run 160
   times a second. */
static const double timing_report_interval = 0.1;

static double seconds_of(const struct timespec* t)
{
    return (double)t->tv_sec + (double)t->tv_nsec * 1e-9;
}

/* The stream whose timing a device thread follows, and when it last asked
   for a report: each device thread keeps its own. */
typedef struct {
    ma_ptr stream;
    double last_asked;
} timing_follow;

/* Takes up `stream` as the one followed; false when it is new, and has no
   report of its own yet. */
static ma_bool32 same_stream(timing_follow* follow, ma_pa_stream* stream)
{
    if (follow->stream == (ma_ptr)stream)
        return MA_TRUE;
    follow->stream = (ma_ptr)stream;
    follow->last_asked = -1.0;
    return MA_FALSE;
}

/* The client library's main loop table, as it lays it out, up to the
   entries used here. */
typedef void (*pulse_io_callback)(void* api, void* event, int fd, int events, void* userdata);
typedef void (*pulse_time_callback)(void* api, void* event, const struct timeval* at, void* userdata);
typedef struct {
    void* userdata;
    void* (*io_new)(void* api, int fd, int events, pulse_io_callback callback, void* userdata);
    void (*io_enable)(void* event, int events);
    void (*io_free)(void* event);
    void (*io_set_destroy)(void* event, void* callback);
    void* (*time_new)(void* api, const struct timeval* at, pulse_time_callback callback, void* userdata);
    void (*time_restart)(void* event, const struct timeval* at);
} pulse_mainloop_api;

/* The main loop table of a device's own loop, which its thread runs. */
static pulse_mainloop_api* device_loop_api(ma_device* device)
{
    return (pulse_mainloop_api*)((ma_pa_mainloop_get_api_proc)device->pContext->pulse.pa_mainloop_get_api)(
        (ma_pa_mainloop*)device->pulse.pMainLoop);
}

static ma_pa_stream* stream_of(ma_device* device)
{
    return (ma_pa_stream*)(device->type == ma_device_type_capture ? device->pulse.pStreamCapture
                                                                  : device->pulse.pStreamPlayback);
}

/* Asks for a fresh report without waiting for it: the device thread's main
   loop takes the answer in, for a later block to read. */
static void ask_for_report(ma_device* device)
{
    ma_pa_operation* operation;
    ma_pa_stream* stream = stream_of(device);
    if (stream == NULL)
        return;
    operation = update_timing(stream, NULL, NULL);
    if (operation != NULL)
        ((ma_pa_operation_unref_proc)device->pContext->pulse.pa_operation_unref)(operation);
}

/* The device's main loop asks for the report as the block that wanted it is
   through: a request allocates, and the data callbacks allocate nothing. */
static void report_due(void* api, void* event, const struct timeval* at, void* userdata)
{
    (void)api;
    (void)event;
    (void)at;
    ask_for_report((ma_device*)userdata);
}

/* Each direction's timer, which fires once each time it is set: made on the
   GUI thread before the device starts, used by its thread after. */
static void* report_timers[2];

static int direction_of(const ma_device* device)
{
    return device->type == ma_device_type_capture ? 0 : 1;
}

/* Asks for a fresh report now and then, at the first block of a stream and
   then every tenth of a second: the device thread's main loop asks once the
   block is through, and takes the answer in for a later block to read.
   Setting the timer allocates nothing. */
static void ask_for_report_soon(ma_device* device, timing_follow* follow, double now)
{
    struct timeval at;
    const int direction = direction_of(device);
    if (follow->last_asked >= 0.0 && now - follow->last_asked < timing_report_interval)
        return;
    follow->last_asked = now;
    if (report_timers[direction] == NULL)
        return;
    gettimeofday(&at, NULL);
    device_loop_api(device)->time_restart(report_timers[direction], &at);
}

/* Makes the timer by which the device's main loop asks for reports; on the
   GUI thread before the device starts, where its main loop is free (the
   timer goes with the loop as the device closes). */
static void keep_reports_coming(ma_device* device)
{
    pulse_mainloop_api* api = device_loop_api(device);
    const int direction = direction_of(device);
    report_timers[direction] = NULL;
    if (load_timing(device->pContext) && api != NULL)
        report_timers[direction] = api->time_new(api, NULL, report_due, device);
}

/* A report's time on the monotonic clock, `now` and `realtime` being the
   same moment on either clock. */
static double monotonic_time_of(double reported_at, double now, const struct timespec* realtime)
{
    return now - (seconds_of(realtime) - reported_at);
}

static ma_bool32 pulse_heard_position(ma_device* device, double* frame, double* at_seconds)
{
    static timing_follow playback_timing;
    ma_context* context = device->pContext;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    const pulse_timing_info* report;
    struct timespec monotonic, realtime;
    double now, reported_at;
    ma_bool32 known = MA_FALSE;
    if (stream == NULL || !load_timing(context))
        return MA_FALSE;
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &realtime);
    now = seconds_of(&monotonic);
    if (same_stream(&playback_timing, stream)) {
        report = get_timing(stream);
        if (report != NULL && report->playing && !report->read_index_corrupt) {
            *frame = reported_heard_frame(device, report, &reported_at);
            *at_seconds = monotonic_time_of(reported_at, now, &realtime);
            known = MA_TRUE;
        }
    }
    ask_for_report_soon(device, &playback_timing, now);
    return known;
}

/* The frame of a record stream that its card captures at the report's time,
   counted from the stream's first: what the server has written into the
   stream, and what the source holds still to pass on. `reported_at` is the
   report's time on the real-time clock. */
static double reported_captured_frame(ma_device* device, const pulse_timing_info* report, double* reported_at)
{
    const ma_uint32 bytes_per_frame =
        ma_get_bytes_per_frame(device->capture.internalFormat, device->capture.internalChannels);
    *reported_at = (double)report->timestamp.tv_sec + (double)report->timestamp.tv_usec * 1e-6;
    return (double)report->write_index / bytes_per_frame +
           (double)report->source_usec * 1e-6 * device->capture.internalSampleRate;
}

/* Each capture stream prepared counts one more, so that its first block
   knows it is new: a new stream can take the address of the one before.
   Set by the GUI thread before the device starts, read by the device's
   thread after. */
static unsigned capture_streams_prepared;
static unsigned followed_capture_stream;

/* The capture thread's count of the frames its data callback has had from
   the stream it follows. The library hands a capture's frames on in blocks
   of its period, gathered in a buffer that starts out full of silence of its
   own: each block comes when the stream has filled the buffer again, and
   holds the stream's frames up to a period before the count. */
static ma_uint64 frames_captured_given;

static double stream_frames_given(const ma_device* device)
{
    const double own_silence = device->noFixedSizedCallback ? 0.0 : (double)device->capture.intermediaryBufferCap;
    return (double)frames_captured_given - own_silence;
}

static ma_bool32 pulse_captured_time(ma_device* device, ma_uint32 frame_count, double* at_seconds)
{
    static timing_follow capture_timing;
    ma_context* context = device->pContext;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamCapture;
    const pulse_timing_info* report;
    struct timespec monotonic, realtime;
    double now, reported_at, captured;
    ma_bool32 known = MA_FALSE;
    if (stream == NULL || !load_timing(context))
        return MA_FALSE;
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &realtime);
    now = seconds_of(&monotonic);
    if (followed_capture_stream != capture_streams_prepared) {
        followed_capture_stream = capture_streams_prepared;
        capture_timing.stream = NULL;
    }
    if (!same_stream(&capture_timing, stream))
        frames_captured_given = 0;
    frames_captured_given += frame_count;
    report = get_timing(stream);
    if (capture_timing.last_asked >= 0.0 && report != NULL && !report->write_index_corrupt) {
        captured = reported_captured_frame(device, report, &reported_at);
        *at_seconds = monotonic_time_of(reported_at, now, &realtime) +
                      (ma_max(stream_frames_given(device), 0.0) - captured) / 48000.0;
        known = MA_TRUE;
    }
    ask_for_report_soon(device, &capture_timing, now);
    return known;
}
#endif

#if defined(MA_HAS_PULSEAUDIO)
#include <fcntl.h>
#include <unistd.h>

/* Each playback stream prepared counts one more, so that its first block
   knows it is new. Set by the GUI thread before the device starts, read by
   the device's thread after. */
static unsigned playback_streams_prepared;

/* The playback thread's account of the stream it writes: which one, and the
   last frames given to it (before the master volume), newest last, to write
   again at another volume. A rewrite reaches back no further than this.
   The library hands the stream the data callback's blocks through a buffer
   of one period, so the newest frames given may not be in the stream yet:
   frames are placed by their position in the stream, counted from its
   first. */
#define kept_output_frames (2 * 48000)
static unsigned followed_stream_number;
static float kept_output[kept_output_frames * 2];
static ma_uint32 kept_output_end;   /* where the next frame goes */
static ma_uint64 kept_output_given; /* frames given to the followed stream */

/* The GUI thread asks for a rewrite with a byte down this pipe; the playback
   thread's main loop watches its other end, so the rewrite comes within a
   few milliseconds, not at the stream's next request. */
static int rewrite_pipe[2] = {-1, -1};

/* What is rewritten starts this far beyond what is heard now: the timing
   report it counts from is a few milliseconds old. */
static const double rewrite_margin_seconds = 0.02;

static const int pulse_io_event_input = 1;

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

/* Times the server has told that the playback stream ran dry: counted by
   the playback thread, whose main loop hears of it. */
static ma_uint32 output_underflows_told;

static void count_output_underflow(ma_pa_stream* stream, void* userdata)
{
    (void)stream;
    (void)userdata;
    output_underflows_told++;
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
        set_underflow_callback(stream, count_output_underflow, NULL);
}

static void watch_for_rewrites(ma_device* device);

static void pulse_prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds)
{
    keep_reports_coming(device);
    count_output_underflows(device);
    ask_output_buffer(device, buffer_seconds, request_seconds);
    playback_streams_prepared++;
    if (rewrite_pipe[0] < 0 && pipe(rewrite_pipe) == 0) {
        fcntl(rewrite_pipe[0], F_SETFL, O_NONBLOCK);
        fcntl(rewrite_pipe[1], F_SETFL, O_NONBLOCK);
        fcntl(rewrite_pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(rewrite_pipe[1], F_SETFD, FD_CLOEXEC);
    }
    watch_for_rewrites(device);
}

void rewrite_output_at_current_volume(void)
{
    const char asked = 1;
    if (rewrite_pipe[1] >= 0 && write(rewrite_pipe[1], &asked, 1) < 0) {
        /* A full pipe already asks for a rewrite. */
    }
}

static void empty_rewrite_pipe(void)
{
    char asked[64];
    while (read(rewrite_pipe[0], asked, sizeof asked) > 0) {
    }
}

/* Writes the kept output's stream frames `first` to `first + frames` again,
   at `volume`, clipped as the library clips what it plays. They must be kept
   still. */
static void write_kept_output(ma_device* device, ma_pa_stream* stream, ma_int64 first, ma_uint32 frames,
                              float volume)
{
    static float block[8192 * 2];
    const ma_uint32 block_frames = (ma_uint32)(sizeof block / sizeof block[0] / 2);
    const ma_uint32 back = (ma_uint32)(kept_output_given - (ma_uint64)first);
    ma_uint32 from = (kept_output_end + kept_output_frames - back) % kept_output_frames;
    while (frames > 0) {
        ma_uint32 length = ma_min(frames, block_frames);
        ma_uint32 i;
        for (i = 0; i < length * 2; i++) {
            float sample = kept_output[(from * 2 + i) % (kept_output_frames * 2)] * volume;
            block[i] = sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample);
        }
        ((ma_pa_stream_write_proc)device->pContext->pulse.pa_stream_write)(
            stream, block, length * 8, NULL, first * 8, MA_PA_SEEK_ABSOLUTE);
        first += length;
        from = (from + length) % kept_output_frames;
        frames -= length;
    }
}

/* Device thread, with a timing report just come: writes again what the
   stream holds beyond what is heard now and the margin, up to where it has
   been written, at the volume set now. The server takes back what its sink
   has already mixed of it, where the sink can. */
static void rewrite_with_report(ma_pa_stream* stream, int success, void* userdata)
{
    ma_device* device = (ma_device*)userdata;
    const ma_int64 oldest_kept = (ma_int64)kept_output_given - (ma_int64)ma_min(kept_output_given, kept_output_frames);
    const pulse_timing_info* report;
    struct timespec realtime;
    double reported_at, heard;
    float volume;
    ma_int64 first, end;
    if (!success || stream != (ma_pa_stream*)device->pulse.pStreamPlayback)
        return;
    report = get_timing(stream);
    if (report == NULL || !report->playing || report->read_index_corrupt || report->write_index_corrupt)
        return;
    clock_gettime(CLOCK_REALTIME, &realtime);
    heard = reported_heard_frame(device, report, &reported_at) + (seconds_of(&realtime) - reported_at) * 48000.0;
    first = ma_max((ma_int64)ceil(heard + rewrite_margin_seconds * 48000.0), oldest_kept);
    end = report->write_index / 8;
    if (end > (ma_int64)kept_output_given || end <= first)
        return;
    ma_device_get_master_volume(device, &volume);
    write_kept_output(device, stream, first, (ma_uint32)(end - first), volume);
}

static void rewrite_asked(void* api, void* event, int fd, int events, void* userdata)
{
    ma_device* device = (ma_device*)userdata;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    ma_pa_operation* operation;
    (void)api;
    (void)event;
    (void)fd;
    (void)events;
    empty_rewrite_pipe();
    if (stream == NULL || !load_timing(device->pContext))
        return;
    operation = update_timing(stream, rewrite_with_report, device);
    if (operation != NULL)
        ((ma_pa_operation_unref_proc)device->pContext->pulse.pa_operation_unref)(operation);
}

/* Has the device's main loop watch for rewrites, on the GUI thread before
   the device starts, as ask_output_buffer does: the watch is allocated, and
   the playback thread allocates nothing. The kept frames are what the stream
   plays only where the library does not convert them on the way. */
static void watch_for_rewrites(ma_device* device)
{
    pulse_mainloop_api* api;
    if (rewrite_pipe[0] < 0 || device->playback.internalFormat != ma_format_f32 ||
        device->playback.internalChannels != 2 || device->playback.internalSampleRate != 48000)
        return;
    api = device_loop_api(device);
    if (api != NULL)
        api->io_new(api, rewrite_pipe[0], pulse_io_event_input, rewrite_asked, device);
}

/* At a stream's first block: forgets the last stream's output, and any
   rewrite asked of it. */
static void take_up_new_stream(void)
{
    kept_output_end = 0;
    kept_output_given = 0;
    if (rewrite_pipe[0] >= 0)
        empty_rewrite_pipe();
}

static void keep_output(const float* frames, ma_uint32 frame_count)
{
    kept_output_given += frame_count;
    if (frame_count > kept_output_frames) {
        frames += (frame_count - kept_output_frames) * 2;
        frame_count = kept_output_frames;
    }
    while (frame_count > 0) {
        ma_uint32 length = ma_min(frame_count, kept_output_frames - kept_output_end);
        memcpy(kept_output + kept_output_end * 2, frames, length * 8);
        kept_output_end = (kept_output_end + length) % kept_output_frames;
        frames += length * 2;
        frame_count -= length;
    }
}
#endif

#if defined(MA_HAS_PULSEAUDIO)
static void pulse_follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count)
{
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    if (stream == NULL)
        return;
    if (followed_stream_number != playback_streams_prepared) {
        followed_stream_number = playback_streams_prepared;
        take_up_new_stream();
    }
    keep_output(frames, frame_count);
}
#endif

void follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count)
{
    if (device == NULL)
        return;
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio)
        pulse_follow_output_block(device, frames, frame_count);
#endif
#if defined(MA_HAS_WASAPI)
    if (device->pContext->backend == ma_backend_wasapi)
        wasapi_follow_output_block(device, frame_count);
#endif
    (void)frames;
    (void)frame_count;
}

void prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds)
{
    if (device == NULL)
        return;
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio)
        pulse_prepare_output_stream(device, buffer_seconds, request_seconds);
#endif
#if defined(MA_HAS_WASAPI)
    if (device->pContext->backend == ma_backend_wasapi)
        wasapi_prepare_output(device);
#endif
    (void)buffer_seconds;
    (void)request_seconds;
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

void prepare_capture_stream(ma_device* device)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (device == NULL || device->pContext->backend != ma_backend_pulseaudio)
        return;
    capture_streams_prepared++;
    keep_reports_coming(device);
#else
    (void)device;
#endif
}

#if !defined(MA_HAS_PULSEAUDIO)
void rewrite_output_at_current_volume(void) {}
#endif

/* The library converts the stream's frames for the callback: only at the
   stream's own rate do the stream's and the callback's frames count alike. */
ma_bool32 capture_timing_reported(ma_device* device)
{
#if defined(MA_HAS_PULSEAUDIO)
    return device != NULL && device->pContext->backend == ma_backend_pulseaudio &&
           device->capture.internalSampleRate == 48000;
#else
    (void)device;
    return MA_FALSE;
#endif
}

ma_bool32 captured_block_time(ma_device* device, ma_uint32 frame_count, double* at_seconds)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (capture_timing_reported(device))
        return pulse_captured_time(device, frame_count, at_seconds);
#endif
    (void)device;
    (void)frame_count;
    (void)at_seconds;
    return MA_FALSE;
}

ma_uint32 output_underflows(void)
{
#if defined(MA_HAS_PULSEAUDIO)
    return output_underflows_told;
#else
    return 0;
#endif
}

ma_bool32 output_heard_position(ma_device* device, double* frame, double* at_seconds)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (device != NULL && device->pContext->backend == ma_backend_pulseaudio)
        return pulse_heard_position(device, frame, at_seconds);
#endif
#if defined(MA_HAS_WASAPI)
    if (device != NULL && device->pContext->backend == ma_backend_wasapi)
        return wasapi_heard_position(device, frame, at_seconds);
#endif
    (void)device;
    (void)frame;
    (void)at_seconds;
    return MA_FALSE;
}

void forget_sound_library(void)
{
    server_asked = MA_FALSE;
#if defined(MA_HAS_PULSEAUDIO)
    looked_up = MA_FALSE;
    update_timing = NULL;
    get_timing = NULL;
#endif
}
