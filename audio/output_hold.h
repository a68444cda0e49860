/* What the output's start took off where the system's audio engine tells
   what a stream holds (WASAPI), for the event log: to come until the start
   has taken it, or failed, with the call that failed, where the start took
   off the whole buffer instead. Not told on other backends. Plain data, for
   the output's buffers (output_buffers.h) and the WASAPI side
   (wasapi_streams.h) alike. */
#pragma once

typedef enum { output_hold_not_told, output_hold_to_come, output_hold_known, output_hold_failed } output_hold_state;
typedef struct {
    double held_seconds;     /* what the start took off, padding and latency */
    double latency_seconds;  /* the stream's latency, of that */
    double buffer_seconds;   /* the stream's whole buffer */
    const char* failed_call; /* with output_hold_failed */
    long failed_result;      /* its HRESULT */
} output_hold;
