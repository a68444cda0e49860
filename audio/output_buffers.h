/* What the playback stream buffers, and when it ran dry: the buffer asked of
   the sound server, how long the output holds what it is given where no
   server measures it, what the start took off on WASAPI, and the server's
   count of underflows. Owns the period asked for the playback stream and
   that count; the functions say which thread calls them. */
#pragma once

#include "miniaudio.h"
#include "output_hold.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The period asked for the playback stream about to open, in seconds (0 for
   the backend's default). GUI thread, before the device is initialised. */
void note_playback_period(double seconds);

/* How long a playback device holds what its data callback writes before it
   is heard, in seconds, where no server measures it: all its periods; on
   WASAPI, once a few blocks have shown it, what the stream holds in front of
   the next block (its padding and its latency, by the greatest lead of the
   last few blocks); on PulseAudio,
   should its server not answer (ask_server_latency), what a period longer
   than the default costs the start (below 0); and 0 for no device. Playback
   thread. */
double output_buffer_seconds(ma_device* device);

/* What the output's start took off (output_hold.h). GUI thread. */
output_hold_state output_hold_report(ma_device* device, output_hold* hold);

/* How many times the sound server has told that a playback stream ran dry,
   of all the streams prepared (prepare_output_stream); always 0 where it
   does not tell (backends other than PulseAudio). Playback thread. */
ma_uint32 output_underflows(void);

#ifdef __cplusplus
}
#endif

#if defined(MINIAUDIO_IMPLEMENTATION) && defined(MA_HAS_PULSEAUDIO)
/* For prepare_output_stream (device_streams.c), on the GUI thread before the
   device starts: asks the server for a buffer of `buffer_seconds`, requested
   `request_seconds` at a time (0 keeps what the stream opened with), waiting
   for its answer; and has the stream's underflows counted. */
static void ask_output_buffer(ma_device* device, double buffer_seconds, double request_seconds);
static void count_output_underflows(ma_device* device);
#endif
