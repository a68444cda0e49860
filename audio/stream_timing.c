/* The timing of the device streams (declared in stream_timing.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio stream types and the
   library's table of the client library's functions are declared. */
#include "stream_timing.h"
#include "stream_format.h"
#include "wasapi_streams.h"

#if defined(MA_HAS_PULSEAUDIO)
typedef ma_pa_operation* (*pulse_update_timing_proc)(ma_pa_stream*, pulse_success_callback, void*);
typedef const pulse_timing_info* (*pulse_get_timing_proc)(ma_pa_stream*);

/* The client library's timing functions, which the audio library does not
   load: looked up once a context on the GUI thread before a device starts
   (prepare_capture_stream, prepare_output_stream), and only read by the
   device threads. Forgotten with the context (forget_timing_functions). */
typedef struct {
    pulse_update_timing_proc update;
    pulse_get_timing_proc get;
} timing_functions;

/* What one device thread follows of its stream's timing. The report timer
   fires once each time it is set: made by the GUI thread before the device
   starts, set by the device's thread after. The rest is the device thread's
   own, taken up anew with each stream (take_up_stream). */
typedef struct {
    void* report_timer;
    ma_ptr stream;           /* the stream followed */
    double last_asked;       /* when it last asked for a report; below 0 for none */
    ma_uint64 frames_given;  /* capture: frames its data callback has had of the stream */
} timing_follow;

/* Everything the stream timing owns. Each capture stream prepared counts one
   more, so that its first block knows it is new: a new stream can take the
   address of the one before. The count is set by the GUI thread before the
   device starts, and read by the capture thread after. */
typedef struct {
    timing_functions library;
    timing_follow capture;              /* the capture thread's */
    timing_follow playback;             /* the playback thread's */
    unsigned capture_streams_prepared;  /* GUI thread, before the capture starts */
    unsigned followed_capture_stream;   /* capture thread */
} stream_timing;

static stream_timing timing;

/* Reports are asked for no more often than this: the callback can run 160
   times a second. */
static const double timing_report_interval = 0.1;

static void forget_timing_functions(void)
{
    timing.library.update = NULL;
    timing.library.get = NULL;
}

static ma_bool32 load_timing(ma_context* context)
{
    timing_functions* library = &timing.library;
    if (library->update == NULL) {
        library->update =
            (pulse_update_timing_proc)ma_dlsym(NULL, context->pulse.pulseSO, "pa_stream_update_timing_info");
        library->get = (pulse_get_timing_proc)ma_dlsym(NULL, context->pulse.pulseSO, "pa_stream_get_timing_info");
    }
    return library->update != NULL && library->get != NULL;
}

static const pulse_timing_info* timing_report_of(ma_pa_stream* stream)
{
    return timing.library.get(stream);
}

static ma_pa_operation* update_timing_report(ma_pa_stream* stream, pulse_success_callback callback, void* userdata)
{
    return timing.library.update(stream, callback, userdata);
}

/* When the server made the report, on the real-time clock. */
static double report_time(const pulse_timing_info* report)
{
    return (double)report->timestamp.tv_sec + (double)report->timestamp.tv_usec * 1e-6;
}

static double reported_heard_frame(ma_device* device, const pulse_timing_info* report, double* reported_at)
{
    const ma_uint32 bytes_per_frame =
        ma_get_bytes_per_frame(device->playback.internalFormat, device->playback.internalChannels);
    *reported_at = report_time(report);
    return (double)report->read_index / bytes_per_frame -
           (double)report->sink_usec * 1e-6 * device->playback.internalSampleRate;
}

static double seconds_of(const struct timespec* t)
{
    return (double)t->tv_sec + (double)t->tv_nsec * 1e-9;
}

/* Takes up `stream` as the one followed; false when it is new, and has no
   report of its own yet. */
static ma_bool32 take_up_stream(timing_follow* follow, ma_pa_stream* stream)
{
    if (follow->stream == (ma_ptr)stream)
        return MA_TRUE;
    follow->stream = (ma_ptr)stream;
    follow->last_asked = -1.0;
    follow->frames_given = 0;
    return MA_FALSE;
}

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

static timing_follow* follow_of(const ma_device* device)
{
    return device->type == ma_device_type_capture ? &timing.capture : &timing.playback;
}

/* Asks for a fresh report without waiting for it: the device thread's main
   loop takes the answer in, for a later block to read. */
static void ask_for_report(ma_device* device)
{
    ma_pa_operation* operation;
    ma_pa_stream* stream = stream_of(device);
    if (stream == NULL)
        return;
    operation = update_timing_report(stream, NULL, NULL);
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

/* Asks for a fresh report now and then, at the first block of a stream and
   then every tenth of a second: the device thread's main loop asks once the
   block is through, and takes the answer in for a later block to read.
   Setting the timer allocates nothing. */
static void ask_for_report_soon(ma_device* device, timing_follow* follow, double now)
{
    struct timeval at;
    if (follow->last_asked >= 0.0 && now - follow->last_asked < timing_report_interval)
        return;
    follow->last_asked = now;
    if (follow->report_timer == NULL)
        return;
    gettimeofday(&at, NULL);
    device_loop_api(device)->time_restart(follow->report_timer, &at);
}

/* On the GUI thread before the device starts, where its main loop is free
   (the timer goes with the loop as the device closes). */
static void keep_reports_coming(ma_device* device)
{
    pulse_mainloop_api* api = device_loop_api(device);
    timing_follow* follow = follow_of(device);
    follow->report_timer = NULL;
    if (load_timing(device->pContext) && api != NULL)
        follow->report_timer = api->time_new(api, NULL, report_due, device);
}

/* One moment read on both clocks: reports are timed on the real-time
   clock, the line on the monotonic one. */
typedef struct {
    double monotonic;
    double realtime;
} clock_reading;

static clock_reading read_both_clocks(void)
{
    struct timespec monotonic, realtime;
    clock_reading now;
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &realtime);
    now.monotonic = seconds_of(&monotonic);
    now.realtime = seconds_of(&realtime);
    return now;
}

/* A report's time on the monotonic clock. */
static double monotonic_time_of(double reported_at, clock_reading now)
{
    return now.monotonic - (now.realtime - reported_at);
}

static ma_bool32 pulse_heard_position(ma_device* device, double* frame, double* at_seconds)
{
    timing_follow* follow = &timing.playback;
    ma_context* context = device->pContext;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    const pulse_timing_info* report;
    clock_reading now;
    double reported_at;
    ma_bool32 known = MA_FALSE;
    if (stream == NULL || !load_timing(context))
        return MA_FALSE;
    now = read_both_clocks();
    if (take_up_stream(follow, stream)) {
        report = timing_report_of(stream);
        if (report != NULL && report->playing && !report->read_index_corrupt) {
            *frame = reported_heard_frame(device, report, &reported_at);
            *at_seconds = monotonic_time_of(reported_at, now);
            known = MA_TRUE;
        }
    }
    ask_for_report_soon(device, follow, now.monotonic);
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
    *reported_at = report_time(report);
    return (double)report->write_index / bytes_per_frame +
           (double)report->source_usec * 1e-6 * device->capture.internalSampleRate;
}

/* The frames the capture thread's data callback has had from the stream it
   follows, less the library's own silence. The library hands a capture's
   frames on in blocks of its period, gathered in a buffer that starts out
   full of silence of its own: each block comes when the stream has filled
   the buffer again, and holds the stream's frames up to a period before the
   count. */
static double stream_frames_given(const ma_device* device, const timing_follow* follow)
{
    const double own_silence = device->noFixedSizedCallback ? 0.0 : (double)device->capture.intermediaryBufferCap;
    return (double)follow->frames_given - own_silence;
}

static ma_bool32 pulse_captured_time(ma_device* device, ma_uint32 frame_count, double* at_seconds)
{
    timing_follow* follow = &timing.capture;
    ma_context* context = device->pContext;
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamCapture;
    const pulse_timing_info* report;
    clock_reading now;
    double reported_at, captured;
    ma_bool32 known = MA_FALSE;
    if (stream == NULL || !load_timing(context))
        return MA_FALSE;
    now = read_both_clocks();
    if (timing.followed_capture_stream != timing.capture_streams_prepared) {
        timing.followed_capture_stream = timing.capture_streams_prepared;
        follow->stream = NULL;
    }
    take_up_stream(follow, stream);
    follow->frames_given += frame_count;
    report = timing_report_of(stream);
    if (follow->last_asked >= 0.0 && report != NULL && !report->write_index_corrupt) {
        captured = reported_captured_frame(device, report, &reported_at);
        *at_seconds = monotonic_time_of(reported_at, now) +
                      (ma_max(stream_frames_given(device, follow), 0.0) - captured) / (double)stream_sample_rate;
        known = MA_TRUE;
    }
    ask_for_report_soon(device, follow, now.monotonic);
    return known;
}
#else
static void forget_timing_functions(void) {}
#endif

void prepare_capture_stream(ma_device* device)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (device == NULL || device->pContext->backend != ma_backend_pulseaudio)
        return;
    timing.capture_streams_prepared++;
    keep_reports_coming(device);
#else
    (void)device;
#endif
}

/* The library converts the stream's frames for the callback: only at the
   stream's own rate do the stream's and the callback's frames count alike. */
ma_bool32 capture_timing_reported(ma_device* device)
{
#if defined(MA_HAS_PULSEAUDIO)
    return device != NULL && device->pContext->backend == ma_backend_pulseaudio &&
           device->capture.internalSampleRate == stream_sample_rate;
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
