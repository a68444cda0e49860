/* The sound server's side of a device's stream (declared in
   device_streams.h).

   Not compiled on its own: miniaudio_impl.c includes it after the library's
   implementation, where the PulseAudio stream types and the library's table
   of the client library's functions are declared. */
#include "device_streams.h"

#include <sys/time.h>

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
/* The client library's timing functions, which the audio library does not
   load; looked up once, in its handle, on the first call. */
typedef int (*pa_stream_get_latency_proc)(ma_pa_stream* stream, ma_uint64* usec, int* negative);
typedef ma_pa_operation* (*pa_stream_update_timing_info_proc)(ma_pa_stream* stream, void* callback,
                                                            void* userdata);
/* The client library's timing snapshot, as its header lays it out, up to the
   fields read here. */
typedef struct {
    struct timeval timestamp; /* wall-clock time the snapshot was taken at */
    int synchronized_clocks;
    ma_uint64 sink_usec;
    ma_uint64 source_usec;
    ma_uint64 transport_usec;
    int playing; /* the stream was being played or recorded */
} pa_timing_info_start;
typedef const pa_timing_info_start* (*pa_stream_get_timing_info_proc)(ma_pa_stream* stream);

typedef struct {
    pa_stream_get_latency_proc get_latency;
    pa_stream_update_timing_info_proc update_timing_info;
    pa_stream_get_timing_info_proc get_timing_info;
} pulse_timing;

/* Looked up once for each direction, so that each device thread keeps its
   own copy and the two never share a variable. */
static pulse_timing loaded_timing[2];
static ma_bool32 timing_looked_up[2];

static ma_bool32 load_pulse_timing(ma_context* context, int direction, pulse_timing* timing)
{
    pulse_timing* loaded = &loaded_timing[direction];
    if (!timing_looked_up[direction]) {
        ma_log* log = ma_context_get_log(context);
        loaded->get_latency = (pa_stream_get_latency_proc)ma_dlsym(log, context->pulse.pulseSO,
                                                                   "pa_stream_get_latency");
        loaded->update_timing_info = (pa_stream_update_timing_info_proc)ma_dlsym(
            log, context->pulse.pulseSO, "pa_stream_update_timing_info");
        loaded->get_timing_info = (pa_stream_get_timing_info_proc)ma_dlsym(
            log, context->pulse.pulseSO, "pa_stream_get_timing_info");
        timing_looked_up[direction] = MA_TRUE;
    }
    *timing = *loaded;
    return loaded->get_latency && loaded->update_timing_info && loaded->get_timing_info;
}

static double wall_clock_seconds(struct timeval time)
{
    return (double)time.tv_sec + (double)time.tv_usec * 1e-6;
}

/* When each direction's stream last asked for timing: each has one device
   thread, which alone reads and writes its entry. Four times a second is
   enough to follow a latency; until a stream has a snapshot taken while it
   ran, it asks at every block. */
static double timing_asked_at[2];

static void ask_for_timing(ma_context* context, const pulse_timing* timing, ma_pa_stream* stream,
                           int direction, double now)
{
    ma_pa_operation* operation;
    const pa_timing_info_start* snapshot = timing->get_timing_info(stream);
    const double interval = snapshot != NULL && snapshot->playing ? 0.25 : 0.0;
    if (now - timing_asked_at[direction] < interval && now >= timing_asked_at[direction])
        return;
    timing_asked_at[direction] = now;
    operation = timing->update_timing_info(stream, NULL, NULL);
    if (operation != NULL)
        ((ma_pa_operation_unref_proc)context->pulse.pa_operation_unref)(operation);
}

/* The server's figure is as of its snapshot; the stream has moved on since:
   a playback stream's queue has drained, a capture stream's frames aged. */
static ma_bool32 pulse_latency(ma_device* device, ma_uint32 frame_count, double* seconds)
{
    ma_context* context = device->pContext;
    const ma_bool32 capture = device->type == ma_device_type_capture;
    ma_pa_stream* stream = (ma_pa_stream*)(capture ? device->pulse.pStreamCapture
                                                   : device->pulse.pStreamPlayback);
    pulse_timing timing;
    const pa_timing_info_start* snapshot;
    struct timeval now_time;
    ma_uint64 usec = 0;
    int negative = 0;
    double now, reported, age;

    const int direction = capture ? 1 : 0;
    if (stream == NULL || !load_pulse_timing(context, direction, &timing))
        return MA_FALSE;
    gettimeofday(&now_time, NULL);
    now = wall_clock_seconds(now_time);
    ask_for_timing(context, &timing, stream, direction, now);
    snapshot = timing.get_timing_info(stream);
    /* A snapshot from before the stream ran says nothing of how fast its
       queue drains. */
    if (snapshot == NULL || !snapshot->playing || timing.get_latency(stream, &usec, &negative) != 0)
        return MA_FALSE;
    reported = (negative ? -1.0 : 1.0) * (double)usec * 1e-6;
    age = now - wall_clock_seconds(snapshot->timestamp);
    if (age < 0.0 || age > 1.0)
        return MA_FALSE;
    if (capture) {
        /* The server's figure is the age of the first frame handed over; the
           callback's last frame is younger by the rest of the block. A
           monitor reports how far ahead its sink renders as a latency below
           0; but the sound a monitor hands over is what its sink has made,
           and that is the input the delay counts from. */
        *seconds = reported + age - (double)frame_count / (double)device->sampleRate;
        if (*seconds < 0.0)
            *seconds = 0.0;
    } else {
        *seconds = reported - age;
    }
    return MA_TRUE;
}
#endif

ma_bool32 device_latency_seconds(ma_device* device, ma_uint32 frame_count, double* seconds)
{
    *seconds = 0.0;
    if (device == NULL)
        return MA_TRUE;
#if defined(MA_HAS_PULSEAUDIO)
    if (device->pContext->backend == ma_backend_pulseaudio)
        return pulse_latency(device, frame_count, seconds);
#endif
    (void)frame_count;
    if (device->type == ma_device_type_playback && device->playback.internalSampleRate > 0) {
        *seconds = (double)device->playback.internalPeriodSizeInFrames *
                   (double)device->playback.internalPeriods /
                   (double)device->playback.internalSampleRate;
    }
    return MA_TRUE;
}
