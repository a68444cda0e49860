/* The timing of the device streams: where a playback stream's sound is heard
   and when a capture stream's block was taken in, by the sound server's
   timing reports, which each device thread asks for now and then without
   waiting. Owns the client library's timing functions, each direction's
   report timer and what each device thread follows of its stream. The
   functions say which thread calls them: the device threads only read what
   the GUI thread readied before their device started. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where a playback device's sound is heard: the frame of its stream, counted
   from the first it was given, that its card plays at `at_seconds` on the
   monotonic clock, by the sound server's latest timing report; now and then
   it asks for a fresh report, without waiting for it. On WASAPI, what the
   stream was given less what it holds (its padding and latency), now.
   MA_FALSE before the first report, and where nothing keeps such an account
   (backends other than PulseAudio and WASAPI, or a WASAPI call that failed).
   Playback thread, in the data callback. */
ma_bool32 output_heard_position(ma_device* device, double* frame, double* at_seconds);

/* When a capture device's card took in the last frame of the block its
   data callback has just been given, on the monotonic clock, by the sound
   server's latest timing report: the library gathers the stream's frames
   into blocks of its period, which it hands on a varying while after they
   came. Counts the block as given; now and then asks for a fresh report,
   without waiting for it. MA_FALSE before the stream's first report, and
   where the server keeps no such account (backends other than PulseAudio).
   Capture thread, in the data callback, once for each block. */
ma_bool32 captured_block_time(ma_device* device, ma_uint32 frame_count, double* at_seconds);

/* Readies an initialised capture device's stream before it starts: its
   first block is taken up as a new stream's (captured_block_time). GUI
   thread, before the device starts. */
void prepare_capture_stream(ma_device* device);

/* Whether captured_block_time times a capture device's blocks once its
   stream has a report: on PulseAudio, for a stream at 48 kHz. Any thread. */
ma_bool32 capture_timing_reported(ma_device* device);

#ifdef __cplusplus
}
#endif

#if defined(MINIAUDIO_IMPLEMENTATION)
/* For device_streams.c: forgets the timing functions looked up in the client
   library of a context now closed. GUI thread, with no device open. */
static void forget_timing_functions(void);
#endif

#if defined(MINIAUDIO_IMPLEMENTATION) && defined(MA_HAS_PULSEAUDIO)
/* For the other stream files, inside the audio library's implementation. */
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

/* Looks up the timing functions, once a context; false where the client
   library has none. GUI thread before a device starts; after, a device
   thread's call finds them looked up. */
static ma_bool32 load_timing(ma_context* context);

/* The stream's latest timing report (NULL before its first), and a request
   for a fresh one that calls `callback` on the device thread's main loop as
   it comes. Device threads, once load_timing has found them. */
static const pulse_timing_info* timing_report_of(ma_pa_stream* stream);
static ma_pa_operation* update_timing_report(ma_pa_stream* stream, pulse_success_callback callback, void* userdata);

/* The frame of a playback stream that a report says the card plays at the
   report's time; `reported_at` is that time on the real-time clock. Any
   thread. */
static double reported_heard_frame(ma_device* device, const pulse_timing_info* report, double* reported_at);

static double seconds_of(const struct timespec* t);

/* The main loop table of a device's own loop, which its thread runs. */
static pulse_mainloop_api* device_loop_api(ma_device* device);

/* Makes the timer by which the device's main loop asks for reports. GUI
   thread, before the device starts. */
static void keep_reports_coming(ma_device* device);
#endif
