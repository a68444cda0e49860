/* What the system's audio engine says of a playback stream on WASAPI
   (declared in wasapi_streams.h). It reaches the stream's IAudioClient
   through the COM interface of the system's own headers: the audio library
   declares its copy of the interface only inside its implementation.

   A shared-mode stream holds what the program has written and the engine has
   not yet taken (IAudioClient::GetCurrentPadding), and takes the stream's
   latency more before it is heard (IAudioClient::GetStreamLatency). The
   library writes the data callback's blocks into the buffer a period at a
   time, so the part of a period it has mapped but not yet released waits in
   front of the next block too. That is what the output's start takes off the
   line once the stream runs, and where the delay keeper counts the output
   heard from. What the card holds beyond the stream's latency, WASAPI does
   not tell. */
#include "wasapi_streams.h"

#if defined(MA_HAS_WASAPI)
#define COBJMACROS
#include <windows.h>
#include <audioclient.h>
#include <stdatomic.h>

/* Where the output is heard is taken from up to this many of the callback's
   last blocks, and at least the fewest, from the first that comes this long
   after the stream's first block: while it starts, the stream fills its
   buffer. */
#define wasapi_blocks_kept 8
static const int wasapi_fewest_blocks = 4;
static const double wasapi_settle_seconds = 0.1;

/* The playback stream followed: its latency and what it has been given, as
   the GUI thread readies it (before the device starts) and the playback
   thread follows it. Taken up anew with each stream, in one place
   (wasapi_prepare_output). */
typedef struct {
    ma_device* device;        /* NULL where nothing of the stream is known */
    double latency_seconds;   /* GetStreamLatency, once at the start */
    double buffer_seconds;    /* GetBufferSize */
    ma_uint64 frames_given;   /* by the data callback, playback thread */
    double first_block_at;    /* below 0 before the first block */
    /* Each block's lead: the frame heard less its time at the stream's
       rate. It stays put while the stream plays on, but for the step of the
       engine's period that the padding moves by, and a callback that comes
       late after the engine's period, on a busy machine, shows it less by as
       long: the greatest of the last few is the stream's. */
    double lead[wasapi_blocks_kept];
    int lead_count;           /* leads taken, up to the array's size */
    int lead_next;
    /* Set by the playback thread, read by the GUI thread for the event log;
       sequentially consistent loads and stores, as the library's atomics
       are. */
    atomic_int failed_call;     /* a wasapi_call, or wasapi_call_none */
    atomic_int failed_result;   /* its HRESULT */
    atomic_int start_known;     /* the start took held_at_start off */
    _Atomic float held_at_start; /* seconds */
} wasapi_output;

static wasapi_output wasapi_playback;

/* The calls that can fail, named for the event log. */
enum { wasapi_call_none, wasapi_call_latency, wasapi_call_padding, wasapi_call_client };

static const char* wasapi_call_name(int call)
{
    switch (call) {
    case wasapi_call_latency:
        return "IAudioClient::GetStreamLatency";
    case wasapi_call_padding:
        return "IAudioClient::GetCurrentPadding";
    default:
        return "the shared-mode IAudioClient";
    }
}

static IAudioClient* wasapi_playback_client(ma_device* device)
{
    return (IAudioClient*)device->wasapi.pAudioClientPlayback;
}

/* The clock the engine's flows are timed on (audio/line_flow.h): the
   performance counter, as the C++ library's steady clock reads it here. */
static double wasapi_now_seconds(void)
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

/* The first failure is the one told. */
static void wasapi_note_failure(int call, HRESULT result)
{
    if (atomic_load(&wasapi_playback.failed_call) != wasapi_call_none)
        return;
    atomic_store(&wasapi_playback.failed_result, (ma_int32)result);
    atomic_store(&wasapi_playback.failed_call, call);
}

/* Forgets the stream before: nothing of the new one is known yet. */
static void wasapi_take_up_stream(ma_device* device)
{
    wasapi_playback.device = NULL;
    wasapi_playback.latency_seconds = 0.0;
    wasapi_playback.buffer_seconds = device->playback.internalSampleRate == 0 ? 0.0 :
        (double)device->wasapi.actualBufferSizeInFramesPlayback / device->playback.internalSampleRate;
    wasapi_playback.frames_given = 0;
    wasapi_playback.first_block_at = -1.0;
    wasapi_playback.lead_count = 0;
    wasapi_playback.lead_next = 0;
    atomic_store(&wasapi_playback.failed_call, wasapi_call_none);
    atomic_store(&wasapi_playback.failed_result, 0);
    atomic_store(&wasapi_playback.start_known, 0);
}

/* The stream's latency stays as the stream was made. Where either call
   fails, nothing of the stream is known, and the start takes off the whole
   buffer, as where nothing is reported. */
void wasapi_prepare_output(ma_device* device)
{
    IAudioClient* client = wasapi_playback_client(device);
    REFERENCE_TIME latency = 0;
    UINT32 padding = 0;
    HRESULT result;
    wasapi_take_up_stream(device);
    if (client == NULL || device->playback.shareMode != ma_share_mode_shared) {
        wasapi_note_failure(wasapi_call_client, E_NOINTERFACE);
        return;
    }
    result = IAudioClient_GetStreamLatency(client, &latency);
    if (FAILED(result)) {
        wasapi_note_failure(wasapi_call_latency, result);
        return;
    }
    result = IAudioClient_GetCurrentPadding(client, &padding);
    if (FAILED(result)) {
        wasapi_note_failure(wasapi_call_padding, result);
        return;
    }
    wasapi_playback.latency_seconds = (double)latency * 1e-7;
    wasapi_playback.device = device;
}

void wasapi_follow_output_block(ma_device* device, ma_uint32 frame_count)
{
    if (device == wasapi_playback.device)
        wasapi_playback.frames_given += frame_count;
}

static void wasapi_take_lead(double lead)
{
    wasapi_playback.lead[wasapi_playback.lead_next] = lead;
    wasapi_playback.lead_next = (wasapi_playback.lead_next + 1) % wasapi_blocks_kept;
    if (wasapi_playback.lead_count < wasapi_blocks_kept)
        wasapi_playback.lead_count++;
}

/* In the stream's frames counted from the first the data callback gave: what
   it was given, less what waits in front of its next block (the padding, and
   what the library has mapped of the buffer and not yet released), less the
   stream's latency. */
ma_bool32 wasapi_heard_position(ma_device* device, double* frame, double* at_seconds)
{
    const double rate = (double)device->playback.internalSampleRate;
    UINT32 padding = 0;
    double now, held;
    HRESULT result;
    if (device != wasapi_playback.device || rate <= 0.0)
        return MA_FALSE;
    result = IAudioClient_GetCurrentPadding(wasapi_playback_client(device), &padding);
    if (FAILED(result)) {
        wasapi_note_failure(wasapi_call_padding, result);
        wasapi_playback.device = NULL;
        return MA_FALSE;
    }
    now = wasapi_now_seconds();
    if (wasapi_playback.first_block_at < 0.0)
        wasapi_playback.first_block_at = now;
    held = ((double)padding + (double)device->wasapi.mappedBufferPlaybackLen) / rate + wasapi_playback.latency_seconds;
    *frame = (double)wasapi_playback.frames_given - held * rate;
    *at_seconds = now;
    if (now - wasapi_playback.first_block_at >= wasapi_settle_seconds)
        wasapi_take_lead(*frame - now * rate);
    return MA_TRUE;
}

/* By the greatest lead of the last few blocks: a single block's figure moves
   by the padding's steps and by how late its callback came. The first time it
   is known, it is the figure the start takes off, kept for the event log. */
ma_bool32 wasapi_output_held(ma_device* device, double* seconds)
{
    const double rate = (double)device->playback.internalSampleRate;
    double greatest;
    int i;
    if (device != wasapi_playback.device || wasapi_playback.lead_count < wasapi_fewest_blocks)
        return MA_FALSE;
    greatest = wasapi_playback.lead[0];
    for (i = 1; i < wasapi_playback.lead_count; i++) {
        if (wasapi_playback.lead[i] > greatest)
            greatest = wasapi_playback.lead[i];
    }
    *seconds = ((double)wasapi_playback.frames_given - greatest) / rate - wasapi_now_seconds();
    if (!atomic_load(&wasapi_playback.start_known)) {
        atomic_store(&wasapi_playback.held_at_start, (float)*seconds);
        atomic_store(&wasapi_playback.start_known, 1);
    }
    return MA_TRUE;
}

output_hold_state wasapi_output_hold(ma_device* device, output_hold* hold)
{
    const int failed = atomic_load(&wasapi_playback.failed_call);
    hold->buffer_seconds = wasapi_playback.buffer_seconds;
    hold->latency_seconds = wasapi_playback.latency_seconds;
    if (failed != wasapi_call_none) {
        hold->failed_call = wasapi_call_name(failed);
        hold->failed_result = (long)atomic_load(&wasapi_playback.failed_result);
        return output_hold_failed;
    }
    if (device != wasapi_playback.device || !atomic_load(&wasapi_playback.start_known))
        return output_hold_to_come;
    hold->held_seconds = (double)atomic_load(&wasapi_playback.held_at_start);
    return output_hold_known;
}
#endif
