#include "audio/play_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>

#include "audio/delay_keeper.h"
#include "audio/delay_line.h"
#include "audio/device_lists.h"
#include "audio/device_streams.h"
#include "audio/device_watch.h"
#include "audio/engine_view.h"
#include "audio/event_log.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/skip_player.h"
#include "audio/sound_job.h"
#include "audio/stopwatch.h"

bool playing = false;
bool output_started = false;
ma_timer fill_timer;
ma_device capture_device;
ma_device playback_device;

// A chosen device that went away while playing: its device is closed and
// watched for under the name of the record it was opened from. GUI thread.
struct watched_device {
    const ma_device_info* record;  // as chosen when playing started
    ma_device_info returned;       // as the system lists it once it is back
    bool missing;
    // Times in a row it failed again before it moved any sound after it
    // came back, and the blocks its direction had moved as it came back.
    int quick_failures = 0;
    bool back = false;
    unsigned blocks_at_return = 0;
    ma_timer lost_at{};  // for the event log's gap
};
// When the system was last asked whether a missing device is back. A loss
// asks at once: a stream the sound server ended leaves its device listed.
// A device that fails again before it moved sound after it came back (its
// start failed, or the server ended its stream at once, a block or two in
// at most) is looked for less and less often: twice a second at first, half
// as often with each such failure, down to every 4 s; one that moved sound
// starts afresh (docs/measurements.md, "Play control").
static constexpr double search_interval_seconds = 0.5;
static constexpr double longest_search_interval_seconds = 4.0;
static constexpr unsigned least_blocks_moved = 4;

// The devices' latency at the output's start: the sound server's account of
// both streams, asked for while the started output plays silence, once its
// stream has settled, and averaged over a fifth of a second, since what a
// stream's buffer holds rises and falls with every block. Each question is
// asked on one tick and its answer taken on a later one: a server that
// stalls leaves the window alone (waiting for each answer, a server stopped
// as the output started froze the window until it went on). One that has
// not answered within half a second fails the measurement.
static constexpr double latency_settle_seconds = 0.15;
static constexpr int latency_samples_wanted = 20;
static constexpr double latency_answer_limit_seconds = 0.5;
struct latency_measurement {
    bool running;
    ma_timer since;
    double sum;
    double input_sum;
    int samples;
    bool asked;
    ma_timer asked_at;
    latency_question output, input;
};

// A search for the missing devices, made as a sound job: it closes what was
// lost, makes the context anew should the server have gone, looks for each
// device and opens what it finds.
enum class search_outcome { not_found, opened, failed };

struct device_search {
    bool for_input, for_output;
    // Both devices are closed by the search and no skip plays: nothing is
    // left open on the context.
    bool context_may_be_renewed;
    // The fill that a returning input is made up to, where the delay keeper
    // knows it.
    bool input_reference_known;
    double input_reference;
    search_outcome input, output;
};

// Where a Play is, from its press to the end of its Stop. Opening and
// closing the devices wait for the sound server and run as sound jobs:
// meanwhile the press shows, and a second press says what is to follow.
enum class play_phase { stopped, starting, playing, stopping };

// Everything a Play owns, made afresh at each Play. The GUI thread's, but
// for what a sound job is handed: from the hand-over until the job is taken
// up, the job alone touches the session's devices and what it was given here.
struct play_session {
    play_phase phase = play_phase::stopped;
    bool play_after_stop = false;  // Play was pressed again while stopping
    ma_device* capture = &capture_device;
    ma_device* playback = &playback_device;
    // The devices chosen at Play, kept here: the lists may change meanwhile.
    ma_device_info input_record{}, output_record{};
    // The backend of the devices playing, as it was at Play: a search that
    // makes the context anew rewrites the context on its own thread meanwhile.
    ma_backend backend = ma_backend_null;
    double delay = 0.0;  // as chosen, for the event log
    // What the start's sound job did: the failure the user is told of, or
    // the devices' block lengths for the meters' holds.
    const char* start_failure = nullptr;
    bool devices_opened = false;
    double capture_period = 0.0, playback_period = 0.0;
    watched_device input_watch{}, output_watch{};
    // The playback device has started and no one has stopped it.
    bool playback_running = false;
    bool playback_start_succeeded = false;  // the output start's job, for its take-up
    ma_timer last_search{};
    bool search_at_once = false;
    device_search search{};
    bool context_lost_told = false;  // once an outage, in the event log
    // The user hears once per Play that the output could not be started.
    bool output_start_failure_told = false;
    latency_measurement start_latency{};
    // What the output went through since Play, as told so far.
    output_underruns underruns_told{};
    // What the output's start took off on WASAPI is told once a start.
    bool output_hold_told = false;
};
static play_session session;
static void end_latency_measurement();

// A delay needs no low latency: the start takes what the streams buffer off
// the line, as the sound server measures it, so the heard delay stays the
// delay whatever the devices buffer. On PulseAudio, delays of a second or
// more therefore run with 200 ms periods, for capture and playback alike:
// the server then runs both devices with long latencies, and it and both
// device threads wake a few times a second rather than a hundred or more.
// With miniaudio's small periods the server's work for the streams cost
// several times the program's own. Long periods also time the blocks evenly
// (within a fraction of a millisecond, where 50 ms playback blocks
// came 35 to 65 ms apart), which the delay keeper's measurement of the fill
// needs.
//
// Shorter delays keep short periods: miniaudio's own for capture, and for
// playback a twentieth of the delay, from 25 ms to 50 ms (a 25 ms stream ran
// dry a dozen times in two minutes on an idle test machine). At half a
// second, periods of a fifth of it left the heard delay 16 ms short. Delays
// under half a second keep 25 ms: the delayed sound comes back after a skip
// file only once what the playback stream's buffer holds muted has played
// out, and under ThreadSanitizer a 50 ms period at a 0.3 s delay left a
// silence of over 0.1 s there in 3 runs of 10. On WASAPI see
// wasapi_periods below; other backends keep their defaults, and there the
// start takes their whole buffer off the line.
static constexpr double shortest_delay_for_long_periods = 1.0;  // seconds
static constexpr ma_uint32 long_period_milliseconds = 200;
static constexpr double short_playback_period_milliseconds = 25.0;
static constexpr double longest_short_period_milliseconds = 50.0;

static bool on_pulseaudio()
{
    return session.backend == ma_backend_pulseaudio;
}

static double delay_seconds()
{
    return static_cast<double>(delay_line_capacity()) / stream_sample_rate;
}

static bool long_periods(double delay)
{
    return on_pulseaudio() && delay >= shortest_delay_for_long_periods;
}

// The longest block either device moves at once for a delay, in seconds, as
// far as this program chooses it: the slack the delay line needs.
static double longest_block_seconds(double delay)
{
    return long_periods(delay) ? long_period_milliseconds / 1000.0 : 0.0;
}

static ma_uint32 playback_period_milliseconds();

// With long periods the playback stream buffers half a second and the server
// asks for a quarter of that at a time: it then runs the output's sink at
// 125 ms rather than 80, asks for sound every 125 ms rather than every 80,
// and woke 74 times a second in all rather than 95. A delay of a second keeps
// half a second on the line, room enough for the 200 ms capture blocks. A
// skip's switch does not wait for what the stream holds (skip_player.cpp).
// Shorter delays keep a third of the delay on the line as well, for a capture
// block that comes late: at 1 s with half a second buffered, the line held a
// quarter of a second after the devices' latency was taken off, down to
// 50 ms before each 200 ms capture block, and under ThreadSanitizer it ran
// dry now and then, a break of 20 to 50 ms each time.
static constexpr double long_playback_buffer_seconds = 0.5;
static constexpr double long_playback_buffer_share = 0.35;  // of the delay, at most

static double long_playback_buffer(double delay)
{
    return std::min(long_playback_buffer_seconds, delay * long_playback_buffer_share);
}

// On PipeWire, shorter delays ask for a tenth of a second, requested a
// period at a time, where the delay leaves room for it: left at one 25 ms
// period, the stream ran dry there every half minute or so at 0.25 s, and
// each time the server played on past what it lacked, taking 5 ms off the
// heard delay. PulseAudio keeps the one period: with a tenth of a second,
// the output on the test cards ran dry as it started and was heard 9 to
// 13 ms late.
static constexpr double short_playback_buffer_seconds = 0.1;
static constexpr double short_playback_buffer_share = 0.4;  // of the delay, at most

static double playback_buffer_seconds(double delay, bool on_pipewire)
{
    if (long_periods(delay))
        return long_playback_buffer(delay);
    const double buffer = std::min(short_playback_buffer_seconds, delay * short_playback_buffer_share);
    return on_pipewire && buffer >= 2.0 * playback_period_milliseconds() / 1000.0 ? buffer : 0.0;
}

static double playback_request_seconds(double delay)
{
    if (long_periods(delay))
        return long_playback_buffer(delay) / 4.0;
    return playback_period_milliseconds() / 1000.0;
}

// On WASAPI the output is heard where the stream's padding says, which
// moves by a period whenever the system's audio engine takes one, and which
// under Wine lags now and then when Wine's timer comes late and catches up
// after: a stop counts only where the server tells of one, and WASAPI tells
// of none.
static void prepare_output()
{
    const double delay = delay_seconds();
    const bool on_pipewire = sound_server_is_pipewire(&audio_context);
    count_stops_only_when_told(on_pipewire || session.backend == ma_backend_wasapi);
    take_capture_time_from_steadiest(on_pipewire);
    prepare_output_stream(&playback_device, playback_buffer_seconds(delay, on_pipewire),
                          playback_request_seconds(delay));
}

// On WASAPI the system's audio engine takes sound a period at a time (10 ms
// on most machines, and under Wine) whatever buffer a stream has, so a
// longer buffer costs no wake-ups: it is headroom, for a program held up on
// a busy station PC, and the start takes what it holds off the line
// (audio/wasapi_streams.c). Both sides ask for a fifth of a second, or
// 35 % of a shorter delay (as PulseAudio's output buffer is held to), in
// the library's own 10 ms periods: the callbacks still move 10 ms at a time,
// and the line needs no more slack for them. Under Wine it shows no gain:
// Wine keeps 30 ms at the sound server whatever buffer is asked for, and a
// busy machine runs that dry (docs/measurements.md). A skip's mute is heard
// after what the output's buffer holds: WASAPI cannot take it back.
static constexpr double wasapi_period_seconds = 0.01;
static constexpr double wasapi_buffer_seconds = 0.2;
static constexpr double wasapi_buffer_share = 0.35;  // of the delay, at most
static constexpr ma_uint32 wasapi_fewest_periods = 3;

static ma_uint32 wasapi_periods()
{
    if (session.backend != ma_backend_wasapi)
        return 0;
    const double buffer = std::min(wasapi_buffer_seconds, delay_seconds() * wasapi_buffer_share);
    return std::max(wasapi_fewest_periods, static_cast<ma_uint32>(buffer / wasapi_period_seconds));
}

static ma_uint32 capture_period_milliseconds()
{
    return long_periods(delay_seconds()) ? long_period_milliseconds : 0;
}

static ma_uint32 playback_period_milliseconds()
{
    if (!on_pulseaudio())
        return 0;
    const double delay = delay_seconds();
    if (long_periods(delay))
        return long_period_milliseconds;
    return static_cast<ma_uint32>(std::clamp(1000.0 * delay / 20.0, short_playback_period_milliseconds,
                                             longest_short_period_milliseconds));
}

static ma_device_config capture_configuration(const ma_device_info* record)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_capture;
    configuration.sampleRate = stream_sample_rate;
    configuration.dataCallback = capture_data;
    configuration.pUserData = &line_writer;
    configuration.notificationCallback = capture_notification;
    configuration.capture.pDeviceID = &record->id;
    configuration.capture.format = stream_format;
    configuration.capture.channels = stream_channels;
    configuration.periodSizeInMilliseconds = capture_period_milliseconds();
    configuration.periods = wasapi_periods();
    return configuration;
}

// How long a device's blocks last: what miniaudio settled on with the backend.
template <typename device_side>
static double period_seconds(const device_side& side)
{
    return side.internalSampleRate ? static_cast<double>(side.internalPeriodSizeInFrames) / side.internalSampleRate
                                   : 0.0;
}

static ma_device_config playback_configuration(const ma_device_info* record)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_playback;
    configuration.sampleRate = stream_sample_rate;
    configuration.dataCallback = playback_data;
    configuration.pUserData = &line_reader;
    configuration.notificationCallback = playback_notification;
    configuration.playback.pDeviceID = &record->id;
    configuration.playback.format = stream_format;
    configuration.playback.channels = stream_channels;
    configuration.periodSizeInMilliseconds = playback_period_milliseconds();
    configuration.periods = wasapi_periods();
    note_playback_period(configuration.periodSizeInMilliseconds / 1000.0);
    return configuration;
}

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
    prepare_output();
    s.capture_period = period_seconds(s.capture->capture);
    s.playback_period = period_seconds(s.playback->playback);
    prepare_capture_stream(s.capture);
    if (ma_device_start(s.capture) != MA_SUCCESS) {
        ma_device_uninit(s.playback);
        ma_device_uninit(s.capture);
        s.start_failure = "Failed to start recording device.\n";
        return;
    }
    stopwatch_start(&fill_timer);
    s.devices_opened = true;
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
    const double asked = longest_block_seconds(delay_seconds());
    hold_meters_for(std::max(session.capture_period, asked), std::max(session.playback_period, asked));
    if (session.phase != play_phase::starting)
        return;
    session.phase = play_phase::playing;
    playing = true;
    show_playing(true);
    log_event("Play: a delay of %g s, from \"%s\" to \"%s\"", session.delay, session.input_record.name,
              session.output_record.name);
    keep_ticking();
}

// Hands a job over and lets the press wait a little for it; the tick takes
// up whatever is left.
static void hand_over(std::function<void()> work, std::function<void()> take_up)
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
    session.backend = audio_context.backend;
    session.delay = delay;

    show_fill_range(static_cast<float>(delay));

    ma_result created = create_delay_line(delay, longest_block_seconds(delay));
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
    hand_over([handed] { open_and_start(*handed); }, take_up_start);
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
        end_latency_measurement();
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
    hand_over([handed] { close_devices(*handed); }, take_up_stop);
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

static void drop_latency_questions()
{
    drop_latency_question(&audio_context, &session.start_latency.output);
    drop_latency_question(&audio_context, &session.start_latency.input);
    session.start_latency.asked = false;
}

static void end_latency_measurement()
{
    drop_latency_questions();
    session.start_latency.running = false;
}

static void fail_latency_measurement()
{
    end_latency_measurement();
    take_off_at_start(-1.0);
}

// A missing input counts as none.
static bool ask_latencies()
{
    if (!ask_server_latency(&playback_device, &session.start_latency.output))
        return false;
    if (!session.input_watch.missing && !ask_server_latency(&capture_device, &session.start_latency.input)) {
        drop_latency_questions();
        return false;
    }
    session.start_latency.asked = true;
    stopwatch_start(&session.start_latency.asked_at);
    return true;
}

// 1 with both answers in, 0 while one is still to come, -1 when one will not.
static int latency_answers(double* output, double* input)
{
    *input = 0.0;
    const int output_answer = server_latency_answer(&audio_context, &session.start_latency.output, output);
    if (output_answer < 0 || session.input_watch.missing)
        return output_answer;
    const int input_answer = server_latency_answer(&audio_context, &session.start_latency.input, input);
    return input_answer < 0 ? -1 : std::min(output_answer, input_answer);
}

static void measure_start_latency()
{
    if (!session.start_latency.running || stopwatch_seconds(&session.start_latency.since) < latency_settle_seconds)
        return;
    // A search under way has the context to itself. None starts while the
    // measurement runs, so this waits only for one begun before it.
    if (sound_job_busy()) {
        if (stopwatch_seconds(&session.start_latency.since) >= latency_settle_seconds + latency_answer_limit_seconds)
            fail_latency_measurement();
        return;
    }
    if (!session.start_latency.asked) {
        if (!ask_latencies())
            fail_latency_measurement();
        return;
    }
    double output = 0.0, input = 0.0;
    const int answered = latency_answers(&output, &input);
    if (answered < 0 ||
        (answered == 0 && stopwatch_seconds(&session.start_latency.asked_at) >= latency_answer_limit_seconds)) {
        fail_latency_measurement();
        return;
    }
    if (answered == 0)
        return;
    session.start_latency.asked = false;
    session.start_latency.sum += output + input;
    session.start_latency.input_sum += input;
    if (++session.start_latency.samples < latency_samples_wanted) {
        if (!ask_latencies())
            fail_latency_measurement();
        return;
    }
    end_latency_measurement();
    take_off_at_start(session.start_latency.sum / session.start_latency.samples,
                      session.start_latency.input_sum / session.start_latency.samples);
}

// The output starts once the delay has passed on the stopwatch and the delay
// line holds the whole delay. Capture devices can take a while to deliver
// their first frames; starting on the stopwatch alone would make the heard
// delay that much shorter than the one set.
static void lose_output();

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
    drop_latency_questions();
    session.start_latency = {on_pulseaudio() && session.playback_running, {}, 0.0, 0.0, 0, false, {}, {}, {}};
    if (!session.playback_running) {
        // Watched as lost from here on, and tried again as it is found.
        lose_output();
        if (!session.output_start_failure_told) {
            session.output_start_failure_told = true;
            show_alert("Failed to start playback device.\n");
        }
        return;
    }
    stopwatch_start(&session.start_latency.since);
    session.output_hold_told = false;
    log_event("Output started: the delay heard is to be %g s", delay_seconds());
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

// A device lost, or failed as it came back: counts a quick failure.
static void note_loss(watched_device& watch, ma_device_type type)
{
    log_event("%s lost: \"%s\"", type == ma_device_type_capture ? "Input" : "Output", watch.record->name);
    stopwatch_start(&watch.lost_at);
    const bool quick = watch.back && blocks_moved(type) - watch.blocks_at_return < least_blocks_moved;
    watch.quick_failures = quick ? watch.quick_failures + 1 : 0;
    watch.back = false;
    watch.missing = true;
    session.search_at_once = session.search_at_once || watch.quick_failures == 0;
}

static void note_return(watched_device& watch, ma_device_type type)
{
    log_event("%s back after %.1f s: \"%s\"", type == ma_device_type_capture ? "Input" : "Output",
              stopwatch_seconds(&watch.lost_at), watch.returned.name);
    watch.missing = false;
    watch.back = true;
    watch.blocks_at_return = blocks_moved(type);
}

static double search_interval()
{
    int failures = 0;
    for (const watched_device* watch : {&session.input_watch, &session.output_watch})
        if (watch->missing)
            failures = std::max(failures, watch->quick_failures);
    return std::min(search_interval_seconds * std::ldexp(1.0, std::min(failures, 8)),
                    longest_search_interval_seconds);
}

// The capture device went away: the line and the output go on. The output
// plays what the line still holds, then silence. The device is closed by the
// search that looks for it (closing waits for the sound server); till then
// nothing of it runs: its library or its server has stopped it.
static void lose_input()
{
    note_loss(session.input_watch, ma_device_type_capture);
    zero_peaks(input_peak);
    show_input_levels(0.0f, 0.0f);
    show_input_missing(true);
}

// The playback device went away: the capture goes on into the line. It is
// closed by the search, as a lost input is.
static void lose_output()
{
    end_latency_measurement();
    session.playback_running = false;
    note_loss(session.output_watch, ma_device_type_playback);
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
    prepare_output();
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
static void take_up_search()
{
    if (session.phase != play_phase::playing)
        return;  // Stop was pressed meanwhile: its job closes what this one opened
    if (session.search.input == search_outcome::opened) {
        note_return(session.input_watch, ma_device_type_capture);
        show_input_missing(false);
    } else if (session.search.input == search_outcome::failed) {
        ++session.input_watch.quick_failures;
    }
    if (session.search.output == search_outcome::opened) {
        ma_device_set_master_volume(&playback_device, skip_in_progress() ? 0.0f : 1.0f);
        output_started = false;
        note_return(session.output_watch, ma_device_type_playback);
        show_output_missing(false);
    } else if (session.search.output == search_outcome::failed) {
        ++session.output_watch.quick_failures;
    }
}

static void start_search()
{
    session.search = {};
    session.search.for_input = session.input_watch.missing;
    session.search.for_output = session.output_watch.missing;
    session.search.context_may_be_renewed = session.input_watch.missing && session.output_watch.missing && !skip_in_progress();
    session.search.input_reference_known = delay_reference(&session.search.input_reference);
    play_session* handed = &session;
    start_sound_job([handed] { search_for_missing_devices(*handed); }, take_up_search);
}

bool delayed_output_present()
{
    if (session.phase == play_phase::stopped)
        return true;
    return session.phase == play_phase::playing && !session.output_watch.missing;
}

// Looks after the two devices on every tick while playing: marks one that
// went away missing, and twice a second has a search look for a missing one.
// While a search runs the devices it looks for are its own, and the GUI
// thread writes no silence for the input, which the search may start; nor
// does a search start while the output's start asks the server for its
// latencies on the same context.
static void watch_devices()
{
    if (!session.input_watch.missing && device_lost(&capture_device))
        lose_input();
    if (!session.output_watch.missing && session.playback_running && device_lost(&playback_device))
        lose_output();
    if (session.output_watch.missing)
        keep_line_moving();
    if (session.input_watch.missing && session.playback_running && !sound_job_busy())
        write_silence_for_absent_input();
    if (!session.input_watch.missing && !session.output_watch.missing)
        return;
    if (sound_job_busy() || session.start_latency.running)
        return;
    if (!session.search_at_once && stopwatch_seconds(&session.last_search) < search_interval())
        return;
    session.search_at_once = false;
    stopwatch_start(&session.last_search);
    start_search();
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
static ma_timer last_tick;

static bool settled()
{
    return long_periods(delay_seconds()) && output_started && session.playback_running &&
           !session.input_watch.missing && !session.output_watch.missing && !skip_in_progress() && delay_settled();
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
    stopwatch_start(&last_tick);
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
    return playing || skip_in_progress() || sound_job_busy() ? tick_pace::playing : tick_pace::none;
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

// The next tick is armed before anything here can show a box: a box waits
// for its click in an event loop of its own, and there the ticks go on
// watching the devices, bringing lost ones back and moving the meters. What
// this tick changed may then want another pace.
void tick(void*)
{
    const double since_last = stopwatch_seconds(&last_tick);
    stopwatch_start(&last_tick);
    const tick_pace armed = pace_wanted();
    arm_tick(armed, true);
    take_up_sound_job();
    if (playing) {
        watch_devices();
        measure_start_latency();
        if (!output_started && !session.output_watch.missing)
            fill_step();
        else if (session.playback_running && !session.input_watch.missing && !session.output_watch.missing && !making_up_the_line())
            keep_delay();
        update_meters(since_last);
        tell_output_underruns();
        tell_output_hold();
    }
    watch_skip_device();
    const tick_pace wanted = pace_wanted();
    if (wanted != armed) {
        Fl::remove_timeout(tick, nullptr);
        arm_tick(wanted, false);
    }
}
