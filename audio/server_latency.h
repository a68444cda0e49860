/* The latency question asked of the sound server: how long sound takes
   through a device's stream, asked without waiting and its answer taken in
   on later ticks, so that a server that stalls holds up nothing. Owns the
   client library's functions it looks up for it. GUI thread only. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#if defined(MINIAUDIO_IMPLEMENTATION)
/* For device_streams.c: forgets the functions looked up in the client library
   of a context now closed. GUI thread, with no device open. */
static void forget_latency_functions(void);
#endif
