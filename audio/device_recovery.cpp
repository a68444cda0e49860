#include "audio/device_recovery.h"

#include <algorithm>
#include <cmath>

#include "audio/delay_keeper.h"
#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/device_lists.h"
#include "audio/device_streams.h"
#include "audio/device_watch.h"
#include "audio/engine_view.h"
#include "audio/event_log.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/sound_job.h"
#include "audio/start_latency.h"
#include "audio/stopwatch.h"
#include "audio/stream_settings.h"

// When the system was last asked whether a missing device is back. A loss
// asks at once: a stream the sound server ended leaves its device listed.
// A device that fails again before it moved sound after it came back (its
// start failed, or the server ended its stream at once, a block or two in
// at most) is looked for less and less often: twice a second at first, half
// as often with each such failure, down to every 4 s; one that moved sound
// starts afresh. Why: docs/measurements.md, "Play control's searches".
static constexpr double search_interval_seconds = 0.5;
static constexpr double longest_search_interval_seconds = 4.0;
static constexpr unsigned least_blocks_moved = 4;

// A device lost, or failed as it came back: counts a quick failure.
static void note_loss(play_session& s, watched_device& watch, ma_device_type type)
{
    log_event("%s lost: \"%s\"", type == ma_device_type_capture ? "Input" : "Output", watch.record->name);
    stopwatch_start(&watch.lost_at);
    const bool quick = watch.back && blocks_moved(type) - watch.blocks_at_return < least_blocks_moved;
    watch.quick_failures = quick ? watch.quick_failures + 1 : 0;
    watch.back = false;
    watch.missing = true;
    s.search_at_once = s.search_at_once || watch.quick_failures == 0;
}

static void note_return(watched_device& watch, ma_device_type type)
{
    log_event("%s back after %.1f s: \"%s\"", type == ma_device_type_capture ? "Input" : "Output",
              stopwatch_seconds(&watch.lost_at), watch.returned.name);
    watch.missing = false;
    watch.back = true;
    watch.blocks_at_return = blocks_moved(type);
}

static double search_interval(const play_session& s)
{
    int failures = 0;
    for (const watched_device* watch : {&s.input_watch, &s.output_watch})
        if (watch->missing)
            failures = std::max(failures, watch->quick_failures);
    return std::min(search_interval_seconds * std::ldexp(1.0, std::min(failures, 8)),
                    longest_search_interval_seconds);
}

// The capture device went away: the line and the output go on. The output
// plays what the line still holds, then silence. The device is closed by the
// search that looks for it (closing waits for the sound server); till then
// nothing of it runs: its library or its server has stopped it.
static void lose_input(play_session& s)
{
    note_loss(s, s.input_watch, ma_device_type_capture);
    zero_peaks(input_peak);
    show_input_levels(0.0f, 0.0f);
    show_input_missing(true);
}

// The playback device went away: the capture goes on into the line. It is
// closed by the search, as a lost input is.
void lose_output(play_session& s)
{
    end_latency_measurement(s);
    s.playback_running = false;
    note_loss(s, s.output_watch, ma_device_type_playback);
    zero_peaks(output_peak);
    show_output_levels(0.0f, 0.0f);
    show_output_missing(true);
}

// While the output is missing the GUI thread reads in its place, dropping the
// oldest frames so that the line holds the newest delay's worth; the slack
// takes what the capture brings between two ticks. A returning output then
// starts at once, one delay behind the input.
static void keep_line_moving()
{
    const ma_uint64 stored = delay_line_stored_frames();
    if (stored > delay_line_capacity())
        discard_frames(stored - delay_line_capacity());
}

// A search for the missing devices, made on a thread of its own (a sound
// job): it closes what was lost, makes the context anew should the server
// have gone, looks for each device and opens what it finds. Each step waits
// for the sound server; on the GUI thread a server that stalled froze the
// window for as long. The tick takes up what it found once it is through.

// The capture device is back. While it was away the GUI thread wrote silence
// in its place (it stops while a search runs); the device's first block
// makes up what is still missing, so the next frame captured is heard one
// delay later: the gap lasts as long as the outage, and the delay stays as
// it was set. Sound job.
static search_outcome reopen_input(play_session& s)
{
    ma_device_config capture = capture_configuration(&s.input_watch.returned);
    if (ma_device_init(&audio_context, &capture, s.capture) != MA_SUCCESS)
        return search_outcome::failed;
    if (s.search.input_reference_known) {
        make_up_at_first_block(s.search.input_reference);
    } else {
        const ma_uint64 stored = delay_line_stored_frames();
        if (stored < delay_line_capacity())
            pad_with_silence(delay_line_capacity() - stored);
    }
    prepare_capture_stream(s.capture);
    if (ma_device_start(s.capture) != MA_SUCCESS) {
        close_device(s.capture);
        return search_outcome::failed;
    }
    return search_outcome::opened;
}

// The playback device is back. It is opened here and started by the tick as
// at Play, once the line holds the whole delay (at once, unless the output
// went before it ever started). Sound job.
static search_outcome reopen_output(play_session& s)
{
    ma_device_config playback = playback_configuration(&s.output_watch.returned);
    if (ma_device_init(&audio_context, &playback, s.playback) != MA_SUCCESS)
        return search_outcome::failed;
    prepare_output(s.playback);
    return search_outcome::opened;
}

// A sound server that went away (it restarted, or crashed) takes the
// context's connection with it, and nothing is found through it again. Once
// no device is open on it, the context is made anew, as often as the search
// comes round, until the server answers; the devices are then found on the
// new one by id, or by name. Sound job.
static bool context_usable(play_session& s)
{
    if (audio_context_ready && !audio_context_lost(&audio_context))
        return true;
    if (!s.context_lost_told)
        log_event("Sound system: the connection to the sound server was lost; connecting again");
    s.context_lost_told = true;
    if (!s.search.context_may_be_renewed || !renew_audio_context())
        return false;
    log_event("Sound system: connected to the sound server again");
    s.context_lost_told = false;
    return true;
}

static bool returned(ma_device_type type, watched_device& watch)
{
    return find_device_again(type, *watch.record, &watch.returned);
}

// Sound job.
static void search_for_missing_devices(play_session& s)
{
    if (s.search.for_input)
        close_device(s.capture);
    if (s.search.for_output)
        close_device(s.playback);
    if (!context_usable(s))
        return;
    if (s.search.for_input && returned(ma_device_type_capture, s.input_watch))
        s.search.input = reopen_input(s);
    if (s.search.for_output && returned(ma_device_type_playback, s.output_watch))
        s.search.output = reopen_output(s);
}

// What the search found, taken up on the GUI thread. A returning output
// plays muted while a skip file plays.
static void take_up_search(play_session& s, void (*output_returned)(play_session&))
{
    if (s.phase != play_phase::playing)
        return;  // Stop was pressed meanwhile: its job closes what this one opened
    if (s.search.input == search_outcome::opened) {
        note_return(s.input_watch, ma_device_type_capture);
        show_input_missing(false);
    } else if (s.search.input == search_outcome::failed) {
        ++s.input_watch.quick_failures;
    }
    if (s.search.output == search_outcome::opened) {
        output_returned(s);
        note_return(s.output_watch, ma_device_type_playback);
        show_output_missing(false);
    } else if (s.search.output == search_outcome::failed) {
        ++s.output_watch.quick_failures;
    }
}

static void start_search(play_session& s, bool output_muted, void (*output_returned)(play_session&))
{
    s.search = {};
    s.search.for_input = s.input_watch.missing;
    s.search.for_output = s.output_watch.missing;
    s.search.context_may_be_renewed = s.input_watch.missing && s.output_watch.missing && !output_muted;
    s.search.input_reference_known = delay_reference(&s.search.input_reference);
    play_session* handed = &s;
    start_sound_job([handed] { search_for_missing_devices(*handed); },
                    [handed, output_returned] { take_up_search(*handed, output_returned); });
}

// Looks after the two devices on every tick while playing: marks one that
// went away missing, and twice a second has a search look for a missing one.
// While a search runs the devices it looks for are its own, and the GUI
// thread writes no silence for the input, which the search may start; nor
// does a search start while the output's start asks the server for its
// latencies on the same context.
void watch_devices(play_session& s, bool output_muted, void (*output_returned)(play_session&))
{
    if (!s.input_watch.missing && device_lost(s.capture))
        lose_input(s);
    if (!s.output_watch.missing && s.playback_running && device_lost(s.playback))
        lose_output(s);
    if (s.output_watch.missing)
        keep_line_moving();
    if (s.input_watch.missing && s.playback_running && !sound_job_busy())
        write_silence_for_absent_input();
    if (!s.input_watch.missing && !s.output_watch.missing)
        return;
    if (sound_job_busy() || s.start_latency.running)
        return;
    if (!s.search_at_once && stopwatch_seconds(&s.last_search) < search_interval(s))
        return;
    s.search_at_once = false;
    stopwatch_start(&s.last_search);
    start_search(s, output_muted, output_returned);
}
