/* What the sound server says of a device's stream, where the audio library
   keeps it to itself. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the sound server has ended the stream of an open device: its
   device went away, or the server killed the stream. The library notices
   neither on PulseAudio: the device stays "started" and its callbacks stop
   coming. False on backends that stop the device themselves, and for a
   suspended stream, which goes on by itself once resumed. GUI thread, on a
   device that is initialised. */
ma_bool32 stream_ended_by_server(ma_device* device);

/* A question to the sound server: how long sound takes through a device's
   stream, in seconds. For playback, what the server holds of the stream and
   the sink's own latency; for capture, the source's latency and what the
   server holds not yet sent. It is asked without waiting, and its answer
   taken in on later ticks: a server that stalls holds up nothing. */
typedef struct {
    void* operation; /* the answer still to come, or NULL */
    ma_bool32 playback;
    ma_bool32 answered;
    double seconds;
} latency_question;

/* Asks; MA_FALSE where the server keeps no such account (backends other than
   PulseAudio), for a device that is not started, or a stream the server
   ended. The question stays where it is until answered or dropped. GUI
   thread. */
ma_bool32 ask_server_latency(ma_device* device, latency_question* question);

/* Takes in what the server has sent so far on `context`, without waiting:
   1 with the answer in `seconds` (from then on), 0 while none has come, -1
   when none will. GUI thread. */
int server_latency_answer(ma_context* context, latency_question* question, double* seconds);

/* Gives up a question still open: should its answer come, it goes nowhere.
   GUI thread. */
void drop_latency_question(ma_context* context, latency_question* question);

/* Whether the PulseAudio server is PipeWire's (pipewire-pulse), which runs
   streams differently: MA_FALSE for PulseAudio itself and other backends.
   GUI thread; it waits for the server's answer, the first time a context
   asks. */
ma_bool32 sound_server_is_pipewire(ma_context* context);

/* Whether the context's connection to its sound server has ended: the
   server went away (it restarted or crashed), and nothing can be listed
   through the context again. It notices as it next talks to the server, as
   the devices are listed. MA_FALSE on backends with no server. GUI
   thread. */
ma_bool32 audio_context_lost(ma_context* context);

/* Forgets what was learnt through a context now closed: the server's name,
   and the client library's functions looked up in a library it may have
   unloaded. No device may be open. GUI thread. */
void forget_sound_library(void);

/* How long a playback device holds what its data callback writes before it
   is heard, in seconds, where no server measures it: all its periods; on
   WASAPI, once a few blocks have shown it, what the stream holds in front of
   the next block (its padding and its latency, by the greatest lead of the
   last few blocks); on PulseAudio,
   should its server not answer (ask_server_latency), what a period longer
   than the default costs the start (below 0); and 0 for no device. Playback
   thread. */
double output_buffer_seconds(ma_device* device);

/* What the output's start took off where the system's audio engine tells
   what a stream holds (WASAPI), for the event log: to come until the start
   has taken it, or failed, with the call that failed, where the start took
   off the whole buffer instead. Not told on other backends. GUI thread. */
typedef enum { output_hold_not_told, output_hold_to_come, output_hold_known, output_hold_failed } output_hold_state;
typedef struct {
    double held_seconds;     /* what the start took off, padding and latency */
    double latency_seconds;  /* the stream's latency, of that */
    double buffer_seconds;   /* the stream's whole buffer */
    const char* failed_call; /* with output_hold_failed */
    long failed_result;      /* its HRESULT */
} output_hold;
output_hold_state output_hold_report(ma_device* device, output_hold* hold);

/* Where a playback device's sound is heard: the frame of its stream, counted
   from the first it was given, that its card plays at `at_seconds` on the
   monotonic clock, by the sound server's latest timing report; now and then
   it asks for a fresh report, without waiting for it. On WASAPI, what the
   stream was given less what it holds (its padding and latency), now.
   MA_FALSE before the first report, and where nothing keeps such an account
   (backends other than PulseAudio and WASAPI, or a WASAPI call that failed).
   Playback thread, in the data callback. */
ma_bool32 output_heard_position(ma_device* device, double* frame, double* at_seconds);

/* How many times the sound server has told that a playback stream ran dry,
   of all the streams prepared (prepare_output_stream); always 0 where it
   does not tell (backends other than PulseAudio). Playback thread. */
ma_uint32 output_underflows(void);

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

/* The period asked for the playback stream about to open, in seconds (0 for
   the backend's default). GUI thread, before the device is initialised. */
void note_playback_period(double seconds);

/* Readies an initialised playback device's stream before it starts: asks
   for a buffer of `buffer_seconds`, requested `request_seconds` at a time (0
   keeps what the stream opened with; PulseAudio only, where it waits for the
   server's answer), and has the device's first block take it up as a new
   stream (follow_output_block). On WASAPI it reads the stream's latency.
   GUI thread, before the device starts. */
void prepare_output_stream(ma_device* device, double buffer_seconds, double request_seconds);

/* Keeps account of what the playback stream was given: `frames`, the block
   its data callback just wrote, before the master volume. Playback thread, at
   the end of each data callback. */
void follow_output_block(ma_device* device, const float* frames, ma_uint32 frame_count);

/* Has what the playback stream holds and has not yet played, beyond the next
   few milliseconds, written again at the master volume that is set now, so
   that a change of volume is heard at once rather than after the stream's
   buffer. Where the server cannot rewrite a stream (backends other than
   PulseAudio), the change is heard after what the device buffers. Any
   thread; the playback thread does the writing. */
void rewrite_output_at_current_volume(void);

#ifdef __cplusplus
}
#endif
