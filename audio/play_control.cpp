#include "audio/play_control.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <FL/Fl.H>

#include "audio/delay_keeper.h"
#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"
#include "audio/device_lists.h"
#include "audio/device_recovery.h"
#include "audio/device_streams.h"
#include "audio/engine_view.h"
#include "audio/event_log.h"
#include "audio/level_meters.h"
#include "audio/play_session.h"
#include "audio/sound_job.h"
#include "audio/start_latency.h"
#include "audio/stopwatch.h"
#include "audio/stream_settings.h"

bool playing = false;
bool output_started = false;
ma_timer fill_timer;
ma_device capture_device;
ma_device playback_device;

// The one session, made afresh at each Play (start_playing).
static play_session session;

// The delayed output's mute, which outlives a Play: a skip may start before
// Play and end after Stop.
struct output_mute {
    bool muted = false;
};
static output_mute mute;

static void refuse_start(const char* message)
{
    show_alert(message);
    put_play_button_out();
}

// Whether both devices can be had at all; tells the user what to do if not.
static bool devices_chosen(const ma_device_info* input, const ma_device_info* output)
{
    if (!audio_context_ready) {
        refuse_start("No sound system could be reached when Lagorin started, so no device can "
                     "be opened.\nStart the sound system, then start Lagorin again.");
        return false;
    }
    if (!input) {
        refuse_start("No input device is selected.\nChoose one in the Input Device list, then "
                     "press Play again.");
        return false;
    }
    if (!output) {
        refuse_start("No output device is selected.\nChoose one in the Output Device list, then "
                     "press Play again.");
        return false;
    }
    return true;
}

static void report_delay_line_failure(ma_result result, double delay)
{
    char message[256];
    if (result == MA_INVALID_ARGS) {
        std::snprintf(message, sizeof message,
                      "A delay of %g seconds cannot be held.\nThe delay must be at least 0.001 "
                      "and at most %g seconds.",
                      delay, longest_delay_seconds());
    } else {
        std::snprintf(message, sizeof message,
                      "There is not enough memory for a delay of %g seconds.\nChoose a shorter "
                      "delay and press Play again.",
                      delay);
    }
    refuse_start(message);
}

// How long a press waits for the sound server before it returns and lets
// its sound job finish on its own: a server that answers at all answers in
// a few milliseconds, and the press then ends as though made at once.
static constexpr double press_wait_seconds = 0.2;
// The line's storage is made once, at Play, with room for the heard delay to
// be raised while playing (audio/delay_move.h) by what 20 MB hold, about
// 52 s: its pages are only touched as a raise fills them. A raise beyond the
// room is refused; a line that grows without a break is still to come.
static constexpr double move_room_seconds = 20e6 / stream_frame_bytes / stream_sample_rate;

// Opens both devices and starts the capture: a sound job, given the session.
// A failed step closes what the attempt opened, newest first.
static void open_and_start(play_session& s)
{
    ma_device_config capture = capture_configuration(&s.input_record);
    if (ma_device_init(&audio_context, &capture, s.capture) != MA_SUCCESS) {
        s.start_failure = "Failed to initialize capture device.\n";
        return;
    }
    ma_device_config playback = playback_configuration(&s.output_record);
    if (ma_device_init(&audio_context, &playback, s.playback) != MA_SUCCESS) {
        ma_device_uninit(s.capture);
        s.start_failure = "Failed to open playback device.\n";
        return;
    }
    prepare_output(s.playback);
    s.capture_period = capture_period_seconds(*s.capture);
    s.playback_period = playback_period_seconds(*s.playback);
    prepare_capture_stream(s.capture);
    if (ma_device_start(s.capture) != MA_SUCCESS) {
        ma_device_uninit(s.playback);
        ma_device_uninit(s.capture);
        s.start_failure = "Failed to start recording device.\n";
        return;
    }
    stopwatch_start(&s.capture_started);
}

// What the start's job did, taken up: a Stop pressed meanwhile has its own
// job, behind this one, close what it opened.
static void take_up_start()
{
    if (session.start_failure) {
        release_delay_line();
        if (session.phase == play_phase::starting)
            session.phase = play_phase::stopped;
        put_play_button_out();
        show_alert(session.start_failure);
        return;
    }
    // The server may grant a playback stream a shorter period than asked, and
    // still ask for its sound at times as far apart as the period asked: the
    // meters hold for the longer of the two.
    const double asked = longest_block_seconds(line_delay_seconds());
    hold_meters_for(std::max(session.capture_period, asked), std::max(session.playback_period, asked));
    if (session.phase != play_phase::starting)
        return;
    fill_timer = session.capture_started;
    session.phase = play_phase::playing;
    playing = true;
    show_playing(true);
    log_event("Play: a delay of %g s, from \"%s\" to \"%s\"", session.delay, session.input_record.name,
              session.output_record.name);
    keep_ticking();
}

void hand_over_press(std::function<void()> work, std::function<void()> take_up)
{
    start_sound_job(std::move(work), std::move(take_up));
    keep_ticking();
    settle_sound_jobs(press_wait_seconds);
}

bool start_playing()
{
    if (session.phase == play_phase::stopping) {
        session.play_after_stop = true;
        return true;
    }
    if (session.phase != play_phase::stopped)
        return false;
    output_started = false;

    double delay = chosen_delay_seconds();
    const ma_device_info* input = chosen_input_device();
    const ma_device_info* output = chosen_output_device();
    if (!devices_chosen(input, output))
        return false;
    session = play_session{};
    session.delay = delay;
    choose_stream_settings(audio_context.backend);

    show_fill_range(static_cast<float>(delay));

    ma_result created = create_delay_line(delay, longest_block_seconds(delay), delay + move_room_seconds);
    if (created != MA_SUCCESS) {
        report_delay_line_failure(created, delay);
        return false;
    }

    reset_delay_keeper();
    session.phase = play_phase::starting;
    session.input_record = *input;
    session.output_record = *output;
    session.input_watch = {&session.input_record, {}, false};
    session.output_watch = {&session.output_record, {}, false};
    zero_peaks();
    play_session* handed = &session;
    hand_over_press([handed] { open_and_start(*handed); }, take_up_start);
    return true;
}

// Closes both devices: a sound job, given the session. Each uninit returns
// only after the device's thread has ended, so no callback can reach the
// delay line once both are through.
static void close_devices(play_session& s)
{
    close_device(s.capture);
    close_device(s.playback);
}

static void take_up_stop()
{
    release_delay_line();
    session.phase = play_phase::stopped;
    log_event("Stop");
    if (session.play_after_stop)
        start_playing();
}

// The press shows at once; the devices close as the server lets them. A
// sound job under way (a search, the output's start, the start itself) is
// let finish first, and what it opened is closed with the rest.
void stop_playing()
{
    if (session.phase == play_phase::stopping)
        session.play_after_stop = false;
    if (session.phase != play_phase::starting && session.phase != play_phase::playing)
        return;
    if (playing)
        end_latency_measurement(session);
    playing = false;
    session.phase = play_phase::stopping;
    session.playback_running = false;

    if (session.input_watch.missing)
        show_input_missing(false);
    if (session.output_watch.missing)
        show_output_missing(false);
    session.input_watch.missing = session.output_watch.missing = false;
    show_fill(0.0f);
    show_playing(false);
    play_session* handed = &session;
    hand_over_press([handed] { close_devices(*handed); }, take_up_stop);
}

bool play_wanted()
{
    return session.phase == play_phase::starting || session.phase == play_phase::playing ||
           (session.phase == play_phase::stopping && session.play_after_stop);
}

bool stop_under_way()
{
    return session.phase == play_phase::stopping;
}

// Playing goes on while a device is missing, so the press decides by where
// the Play is, not by the capture device.
void play_pressed(Fl_Widget*, void*)
{
    if (play_wanted())
        stop_playing();
    else
        start_playing();
}

// The output's start waits for the sound server as well, and is made as a
// sound job. Its outcome, taken up on the GUI thread.

static void start_playback(play_session& s)
{
    s.playback_start_succeeded = ma_device_start(s.playback) == MA_SUCCESS;
}

static void take_up_playback_start()
{
    if (session.phase != play_phase::playing)
        return;  // Stop was pressed meanwhile
    session.playback_running = session.playback_start_succeeded;
    begin_latency_measurement(session, on_pulseaudio() && session.playback_running);
    if (!session.playback_running) {
        // Watched as lost from here on, and tried again as it is found.
        lose_output(session);
        if (!session.output_start_failure_told) {
            session.output_start_failure_told = true;
            show_alert("Failed to start playback device.\n");
        }
        return;
    }
    session.output_hold_told = false;
    log_event("Output started: the delay heard is to be %g s", line_delay_seconds());
}

// Tells, once a start, what the output's start took off on WASAPI, or that
// it could not learn it there and took off the whole buffer.
static void tell_output_hold()
{
    output_hold hold;
    if (session.output_hold_told || !session.playback_running)
        return;
    const output_hold_state state = output_hold_report(&playback_device, &hold);
    if (state == output_hold_to_come)
        return;
    session.output_hold_told = true;
    if (state == output_hold_known)
        log_event("Output on WASAPI: the start took off what the stream holds, %.1f ms (its padding, and its "
                  "latency of %.1f ms), of a %.1f ms buffer",
                  1000.0 * hold.held_seconds, 1000.0 * hold.latency_seconds, 1000.0 * hold.buffer_seconds);
    else if (state == output_hold_failed)
        log_event("Output on WASAPI: %s failed (HRESULT 0x%08lX); the start took off the whole buffer, %.1f ms, "
                  "and the delay keeper follows the output's blocks",
                  hold.failed_call, static_cast<unsigned long>(hold.failed_result) & 0xFFFFFFFFul,
                  1000.0 * hold.buffer_seconds);
}

// The output starts once the delay has passed on the stopwatch and the delay
// line holds the whole delay. Capture devices can take a while to deliver
// their first frames; starting on the stopwatch alone would make the heard
// delay that much shorter than the one set.
static void fill_step()
{
    double elapsed = stopwatch_seconds(&fill_timer);
    double delay = chosen_delay_seconds();
    ma_uint64 stored = delay_line_stored_frames();
    // A stream heard sooner than its buffer says waits for as much more.
    const double lead = std::max(-output_buffer_seconds(&playback_device), 0.0);
    const ma_uint64 wanted = delay_line_capacity() + static_cast<ma_uint64>(lead * stream_sample_rate);
    // A search under way for a missing input goes first.
    if (elapsed >= delay && stored >= wanted && !sound_job_busy()) {
        show_fill(static_cast<float>(delay));
        output_started = true;
        trim_to_delay_at_next_read(on_pulseaudio());
        play_session* handed = &session;
        start_sound_job([handed] { start_playback(*handed); }, take_up_playback_start);
        return;
    }
    double stored_seconds = static_cast<double>(stored) / stream_sample_rate;
    show_fill(static_cast<float>(std::min(stored_seconds, delay)));
}

void mute_delayed_output(bool muted)
{
    mute.muted = muted;
    if (delayed_output_present())
        ma_device_set_master_volume(&playback_device, muted ? 0.0f : 1.0f);
    rewrite_output_at_current_volume();
}

bool delayed_output_muted()
{
    return mute.muted;
}

bool delayed_output_present()
{
    if (session.phase == play_phase::stopped)
        return true;
    return session.phase == play_phase::playing && !session.output_watch.missing;
}


// The window wakes only while it has something to do: 30 times a second
// while playing or skipping, which the meters need and the delay keeper is
// made for, and every 10 ms while the output's start measures the devices'
// latency, which wants its samples close together. While neither plays,
// nothing runs; Play and Skip start it again. With long blocks, once the
// delay keeper has settled, nothing in the window moves but as a block
// comes, a few times a second, or as a meter's hold runs out: the window then
// wakes 10 times a second, or sooner when a hold runs out first, so that a
// meter's fall starts on time.
static constexpr double tick_seconds = 1.0 / 30.0;
static constexpr double settled_tick_seconds = 0.1;
static constexpr double measuring_tick_seconds = 0.01;
// The tick's own, outliving a Play as the tick does.
struct tick_state {
    ma_timer last_tick{};
    void (*also_watch)() = nullptr;
};
static tick_state ticking;

void watch_on_every_tick(void (*watch)())
{
    ticking.also_watch = watch;
}

static bool settled()
{
    return long_periods(line_delay_seconds()) && output_started && session.playback_running &&
           !session.input_watch.missing && !session.output_watch.missing && !mute.muted && delay_settled();
}

static double next_tick_seconds()
{
    if (!playing || !settled())
        return tick_seconds;
    return std::clamp(seconds_until_a_meter_falls(), tick_seconds, settled_tick_seconds);
}

void keep_ticking()
{
    if (Fl::has_timeout(tick, nullptr))
        return;
    stopwatch_start(&ticking.last_tick);
    Fl::add_timeout(measuring_tick_seconds, tick, nullptr);
}

// Says what the output went through since the last tick: every underrun
// the sound server told of, and every stop taken off the line.
static void tell_output_underruns()
{
    const output_underruns now = output_underruns_since_play();
    if (now.told > session.underruns_told.told)
        log_event("Output underrun: the sound server told of %u since Play", now.told);
    if (now.stops > session.underruns_told.stops)
        log_event("Output stopped for %.0f ms after running dry; taken off the line, so the delay heard is the "
                  "one set (%u stops, %.0f ms, since Play)",
                  1000.0 * (now.stopped_seconds - session.underruns_told.stopped_seconds), now.stops,
                  1000.0 * now.stopped_seconds);
    session.underruns_told = now;
}

// How often the tick runs now: not at all while nothing plays or skips and
// no sound job waits to be taken up, every 10 ms while the output's start measures the devices' latency.
enum class tick_pace { none, measuring, playing };

static tick_pace pace_wanted()
{
    if (playing && session.start_latency.running)
        return tick_pace::measuring;
    return playing || mute.muted || sound_job_busy() ? tick_pace::playing : tick_pace::none;
}

static void arm_tick(tick_pace pace, bool repeated)
{
    if (pace == tick_pace::none)
        return;
    const double seconds = pace == tick_pace::measuring ? measuring_tick_seconds : next_tick_seconds();
    if (repeated)
        Fl::repeat_timeout(seconds, tick, nullptr);
    else
        Fl::add_timeout(seconds, tick, nullptr);
}

// An output that device recovery opened again: it plays muted while a skip's
// file plays, and its start is made anew.
static void take_up_returned_output(play_session& s)
{
    ma_device_set_master_volume(s.playback, mute.muted ? 0.0f : 1.0f);
    output_started = false;
}

// The next tick is armed before anything here can show a box: a box waits
// for its click in an event loop of its own, and there the ticks go on
// watching the devices, bringing lost ones back and moving the meters. What
// this tick changed may then want another pace.
void tick(void*)
{
    const double since_last = stopwatch_seconds(&ticking.last_tick);
    stopwatch_start(&ticking.last_tick);
    const tick_pace armed = pace_wanted();
    arm_tick(armed, true);
    take_up_sound_job();
    if (playing) {
        watch_devices(session, mute.muted, take_up_returned_output);
        measure_start_latency(session);
        if (!output_started && !session.output_watch.missing)
            fill_step();
        else if (session.playback_running && !session.input_watch.missing && !session.output_watch.missing &&
                 !making_up_the_line())
            keep_delay();
        update_meters(since_last);
        tell_output_underruns();
        tell_output_hold();
    }
    if (ticking.also_watch)
        ticking.also_watch();
    const tick_pace wanted = pace_wanted();
    if (wanted != armed) {
        Fl::remove_timeout(tick, nullptr);
        arm_tick(wanted, false);
    }
}
