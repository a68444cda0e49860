/* The volume rewrite (declared in volume_rewrite.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio stream types and the
   library's table of the client library's functions are declared. */
#include "volume_rewrite.h"
#include "stream_format.h"
#include "stream_timing.h"

#if defined(MA_HAS_PULSEAUDIO)
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

/* A rewrite reaches back no further than this. */
#define kept_output_frames (2 * stream_sample_rate)
/* The kept output is written again this many frames at a time. */
#define rewrite_block_frames 8192

/* Everything the rewrite owns.

   Each playback stream prepared counts one more, so that its first block
   knows it is new: set by the GUI thread before the device starts, read by
   the playback thread after.

   The GUI thread asks for a rewrite with a byte down the pipe; the playback
   thread's main loop watches its other end, so the rewrite comes within a
   few milliseconds, not at the stream's next request. The pipe is made once,
   by the GUI thread before a playback device starts; until then its ends
   are not to be used (pipe_made).

   The rest is the playback thread's account of the stream it writes: which
   one, and the last frames given to it (before the master volume), newest
   last, to write again at another volume. The library hands the stream the
   data callback's blocks through a buffer of one period, so the newest
   frames given may not be in the stream yet: frames are placed by their
   position in the stream, counted from its first. It is taken up anew with
   each stream (take_up_new_stream). */
typedef struct {
    unsigned streams_prepared;
    ma_bool32 pipe_made;
    int pipe[2];
    unsigned followed_stream;
    float kept[kept_output_frames * stream_channels];
    ma_uint32 kept_end;   /* where the next frame goes */
    ma_uint64 kept_given; /* frames given to the followed stream */
    float block[rewrite_block_frames * stream_channels]; /* what write_kept_output writes */
} volume_rewrite;

/* All zero to start with, so that its buffers take no room in the program
   file. */
static volume_rewrite rewrite;

/* What is rewritten starts this far beyond what is heard now: the timing
   report it counts from is a few milliseconds old. */
static const double rewrite_margin_seconds = 0.02;

static const int pulse_io_event_input = 1;

void rewrite_output_at_current_volume(void)
{
    const char asked = 1;
    if (rewrite.pipe_made && write(rewrite.pipe[1], &asked, 1) < 0) {
        /* A full pipe already asks for a rewrite. */
    }
}

static void empty_rewrite_pipe(void)
{
    char asked[64];
    while (read(rewrite.pipe[0], asked, sizeof asked) > 0) {
    }
}

/* Writes the kept output's stream frames `first` to `first + frames` again,
   at `volume`, clipped as the library clips what it plays. They must be kept
   still. */
static void write_kept_output(ma_device* device, ma_pa_stream* stream, ma_int64 first, ma_uint32 frames,
                              float volume)
{
    float* block = rewrite.block;
    const ma_uint32 back = (ma_uint32)(rewrite.kept_given - (ma_uint64)first);
    ma_uint32 from = (rewrite.kept_end + kept_output_frames - back) % kept_output_frames;
    while (frames > 0) {
        ma_uint32 length = ma_min(frames, rewrite_block_frames);
        ma_uint32 i;
        for (i = 0; i < length * stream_channels; i++) {
            float sample = rewrite.kept[(from * stream_channels + i) % (kept_output_frames * stream_channels)] * volume;
            block[i] = sample > 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample);
        }
        ((ma_pa_stream_write_proc)device->pContext->pulse.pa_stream_write)(
            stream, block, length * stream_frame_bytes, NULL, first * stream_frame_bytes, MA_PA_SEEK_ABSOLUTE);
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
    const ma_int64 oldest_kept =
        (ma_int64)rewrite.kept_given - (ma_int64)ma_min(rewrite.kept_given, kept_output_frames);
    const double rate = (double)stream_sample_rate;
    const pulse_timing_info* report;
    struct timespec realtime;
    double reported_at, heard;
    float volume;
    ma_int64 first, end;
    if (!success || stream != (ma_pa_stream*)device->pulse.pStreamPlayback)
        return;
    report = timing_report_of(stream);
    if (report == NULL || !report->playing || report->read_index_corrupt || report->write_index_corrupt)
        return;
    clock_gettime(CLOCK_REALTIME, &realtime);
    heard = reported_heard_frame(device, report, &reported_at) + (seconds_of(&realtime) - reported_at) * rate;
    first = ma_max((ma_int64)ceil(heard + rewrite_margin_seconds * rate), oldest_kept);
    end = report->write_index / stream_frame_bytes;
    if (end > (ma_int64)rewrite.kept_given || end <= first)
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
    operation = update_timing_report(stream, rewrite_with_report, device);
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
    if (!rewrite.pipe_made || device->playback.internalFormat != stream_format ||
        device->playback.internalChannels != stream_channels ||
        device->playback.internalSampleRate != stream_sample_rate)
        return;
    api = device_loop_api(device);
    if (api != NULL)
        api->io_new(api, rewrite.pipe[0], pulse_io_event_input, rewrite_asked, device);
}

static void prepare_volume_rewrite(ma_device* device)
{
    rewrite.streams_prepared++;
    if (!rewrite.pipe_made && pipe(rewrite.pipe) == 0) {
        rewrite.pipe_made = MA_TRUE;
        fcntl(rewrite.pipe[0], F_SETFL, O_NONBLOCK);
        fcntl(rewrite.pipe[1], F_SETFL, O_NONBLOCK);
        fcntl(rewrite.pipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(rewrite.pipe[1], F_SETFD, FD_CLOEXEC);
    }
    watch_for_rewrites(device);
}

/* At a stream's first block: forgets the last stream's output, and any
   rewrite asked of it. */
static void take_up_new_stream(void)
{
    rewrite.followed_stream = rewrite.streams_prepared;
    rewrite.kept_end = 0;
    rewrite.kept_given = 0;
    if (rewrite.pipe_made)
        empty_rewrite_pipe();
}

static void keep_output(const float* frames, ma_uint32 frame_count)
{
    rewrite.kept_given += frame_count;
    if (frame_count > kept_output_frames) {
        frames += (frame_count - kept_output_frames) * stream_channels;
        frame_count = kept_output_frames;
    }
    while (frame_count > 0) {
        ma_uint32 length = ma_min(frame_count, kept_output_frames - rewrite.kept_end);
        memcpy(rewrite.kept + rewrite.kept_end * stream_channels, frames, length * stream_frame_bytes);
        rewrite.kept_end = (rewrite.kept_end + length) % kept_output_frames;
        frames += length * stream_channels;
        frame_count -= length;
    }
}

static void keep_output_block(ma_device* device, const float* frames, ma_uint32 frame_count)
{
    ma_pa_stream* stream = (ma_pa_stream*)device->pulse.pStreamPlayback;
    if (stream == NULL)
        return;
    if (rewrite.followed_stream != rewrite.streams_prepared)
        take_up_new_stream();
    keep_output(frames, frame_count);
}
#else
void rewrite_output_at_current_volume(void) {}
#endif
