// Play control and the skip player on devices that fail: a device that cannot
// be opened, one that cannot be started, and one that stops on its own while
// in use, as an unplugged one does.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/device_lists.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "audio/sound_job.h"
#include "engine_checks.h"
#include "fault_backend.h"
#include "null_backend.h"

namespace {

bool is_skip_device(const ma_device* device)
{
    return device == &skip_device;
}

bool is_delayed_output(const ma_device* device)
{
    return device == &playback_device;
}

// Whether this process holds `path` open: the skip decoder holds its file
// open until it is closed.
bool file_held_open(const std::string& path)
{
    char wanted[PATH_MAX];
    if (!realpath(path.c_str(), wanted))
        return false;
    bool held = false;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(descriptors)) {
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            char target[PATH_MAX];
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0) {
                target[length] = '\0';
                held = held || std::string(target) == wanted;
            }
        }
        closedir(descriptors);
    }
    return held;
}

// A 16-bit stereo PCM WAV file at 48 kHz of `seconds` of a quiet square wave.
std::string write_skip_file(double seconds)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir ? dir : "/tmp") + "/lagorin-faults-" +
                       std::to_string(getpid()) + ".wav";
    const uint32_t frames = static_cast<uint32_t>(seconds * 48000);
    const uint32_t data_bytes = frames * 4;
    std::vector<unsigned char> bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    auto tag = [&bytes](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    tag("RIFF");
    put(36 + data_bytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(48000, 4);
    put(48000 * 4, 4);
    put(4, 2);
    put(16, 2);
    tag("data");
    put(data_bytes, 4);
    for (uint32_t sample = 0; sample < frames * 2; ++sample)
        put((sample / 48) % 2 ? 3000 : static_cast<uint16_t>(-3000), 2);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

struct shown_levels {
    float input[2];
    float output[2];
};

shown_levels levels_seen_by_probe;
bool probe_ran;

void probe(void*)
{
    levels_seen_by_probe = {{view.input_levels[0], view.input_levels[1]},
                            {view.output_levels[0], view.output_levels[1]}};
    probe_ran = true;
}

// The levels shown once the GUI thread has handled what device threads have
// posted so far, and nothing since. The probe posted now runs right after
// those handlers, in the same pass over the toolkit's queue of them, before
// a timer (the tick) can show levels of its own.
shown_levels levels_once_posted_work_is_handled()
{
    probe_ran = false;
    Fl::awake(probe, nullptr);
    EXPECT_TRUE(event_loop_until([] { return probe_ran; }, 5.0));
    return levels_seen_by_probe;
}

bool output_running_with_signal()
{
    return output_started && view.input_levels[0] > 0 && view.output_levels[0] > 0;
}

class DeviceFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { skip_file = write_skip_file(5.0); }
    static void TearDownTestSuite() { std::remove(skip_file.c_str()); }

    void SetUp() override
    {
        set_up_fault_devices();
        static bool tick_armed = false;
        if (!tick_armed) {
            Fl::add_timeout(0.01, tick, nullptr);
            tick_armed = true;
        }
        view.delay_seconds = 0.05;
        view.skip_file = skip_file;
    }

    void TearDown() override
    {
        clear_faults();
        if (ma_device_is_started(&skip_device))
            press_skip();
        if (playing)
            stop_playing();
        // A device that a failed case left open must not be opened again
        // over itself by the next test.
        close_device(&capture_device);
        close_device(&playback_device);
        close_device(&skip_device);
        run_event_loop_for(0.02);
        take_alerts();
    }

    // Play, then wait for the delayed output to run and the meters to show
    // the capture's signal on both sides.
    static void play_until_output_runs()
    {
        press_play();
        ASSERT_TRUE(playing) << (view.alerts.empty() ? "" : view.alerts[0]);
        ASSERT_TRUE(event_loop_until(output_running_with_signal, 5.0));
    }

    static std::string skip_file;

    // A press plays the skip file, muting the delayed output; the next ends it.
    static void expect_a_skip_plays_and_ends()
    {
        press_skip();
        EXPECT_TRUE(take_alerts().empty());
        EXPECT_TRUE(ma_device_is_started(&skip_device));
        EXPECT_TRUE(view.skip_lit);
        EXPECT_TRUE(file_held_open(skip_file));
        EXPECT_EQ(delayed_output_volume(), 0.0f);
        press_skip();
        EXPECT_FALSE(device_open(skip_device));
        EXPECT_FALSE(view.skip_lit);
        EXPECT_FALSE(file_held_open(skip_file));
        EXPECT_EQ(delayed_output_volume(), 1.0f);
    }
};

std::string DeviceFaults::skip_file;

// A start that fails at a device tells the user once, closes all that the
// attempt opened, and spoils nothing for the next Play.
TEST_F(DeviceFaults, PlayThatCannotOpenOrStartADeviceLeavesNothingOpen)
{
    struct {
        const char* what;
        fault_plan fault;
        const char* alert;
    } cases[] = {
        {"capture does not open", {device_fault::init_fails, ma_device_type_capture},
         "Failed to initialize capture device.\n"},
        {"output does not open", {device_fault::init_fails, ma_device_type_playback},
         "Failed to open playback device.\n"},
        {"capture does not start", {device_fault::start_fails, ma_device_type_capture},
         "Failed to start recording device.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arm_fault(c.fault);
        press_play();
        EXPECT_EQ(faults_pending(), 0);
        EXPECT_EQ(take_alerts(), std::vector<std::string>{c.alert});
        expect_stopped();
        if (HasFailure())
            return;  // a device left open would spoil every Play after it

        press_play();
        EXPECT_TRUE(playing);
        EXPECT_TRUE(ma_device_is_started(&capture_device));
        EXPECT_TRUE(take_alerts().empty());
        press_play();
        expect_stopped();
    }
}

// The output's start, made by the tick once the delay has filled, fails: the
// user hears of it once, the capture and its meters go on, and the output is
// tried again until it starts. The box that says so finds the next tick
// armed: the ticks go on while it waits for its click.
TEST_F(DeviceFaults, PlayWhoseOutputCannotStartSaysSoOnceAndTriesAgain)
{
    arm_fault({device_fault::start_fails, ma_device_type_playback, 1, is_delayed_output});
    press_play();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(event_loop_until([] { return faults_pending() == 0; }, 5.0));
    EXPECT_TRUE(ma_device_is_started(&capture_device));
    EXPECT_TRUE(playing);

    EXPECT_TRUE(event_loop_until(output_running_with_signal, 5.0));
    EXPECT_EQ(view.alerts_found_tick_armed, std::vector<bool>{true});
    EXPECT_EQ(take_alerts(), std::vector<std::string>{"Failed to start playback device.\n"});
    EXPECT_FALSE(view.output_missing);

    press_play();
    expect_stopped();
    EXPECT_TRUE(take_alerts().empty());
}

// An output that went away and whose first start fails as it comes back is
// tried again, and plays, with no press.
TEST_F(DeviceFaults, AReturningOutputWhoseStartFailsOnceIsTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    arm_fault({device_fault::start_fails, ma_device_type_playback, 1, is_delayed_output});
    ASSERT_TRUE(stop_on_its_own(&playback_device));
    ASSERT_TRUE(event_loop_until([] { return faults_pending() == 0; }, 5.0));
    EXPECT_TRUE(event_loop_until(output_running_with_signal, 5.0));
    EXPECT_FALSE(view.output_missing);
    take_alerts();
    press_play();
    expect_stopped();
}

// An output whose stream ends again at once, every time it comes back, is
// opened again less and less often: twice a second, then every 1, 2 and 4 s,
// not on every tick (30 times a second), each time waiting for the server.
TEST_F(DeviceFaults, AnOutputThatEndsAgainAtOnceIsReopenedLessAndLessOften)
{
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    static int opened = 0;
    opened = 0;
    arm_fault({device_fault::init_fails, ma_device_type_playback, 1, [](const ma_device* device) {
                   opened += device == &playback_device;
                   return false;
               }});
    arm_fault({device_fault::stops_on_its_own, ma_device_type_playback, 1, is_delayed_output, true});
    run_event_loop_for(4.0);
    EXPECT_GE(opened, 2);
    EXPECT_LE(opened, 6);
    clear_faults();
    EXPECT_TRUE(event_loop_until(output_running_with_signal, 10.0));
    take_alerts();
    press_play();
    expect_stopped();
}

// A search for a lost device waits for the sound server as it lists the
// devices and as it opens one again, and so does the output's start; a
// server that stalls makes each wait long. The window answers meanwhile, and
// the device plays again once the server does.
TEST_F(DeviceFaults, ASearchThatWaitsForTheServerLeavesTheWindowAnswering)
{
    struct {
        const char* what;
        fault_plan fault;
        ma_device* lost;
    } cases[] = {
        {"listing waits for the lost input", {device_fault::listing_is_slow, ma_device_type_capture},
         &capture_device},
        {"opening the lost output waits", {device_fault::init_is_slow, ma_device_type_playback, 1, is_delayed_output},
         &playback_device},
        {"starting the returned output waits",
         {device_fault::start_is_slow, ma_device_type_playback, 1, is_delayed_output}, &playback_device},
    };
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        static int losses_before;
        losses_before = view.input_losses + view.output_losses;
        arm_fault(c.fault);
        ASSERT_TRUE(stop_on_its_own(c.lost));
        const double longest = longest_pass_until(
            [] { return view.input_losses + view.output_losses > losses_before && faults_pending() == 0 &&
                        !view.input_missing && !view.output_missing && output_running_with_signal(); },
            10.0);
        EXPECT_GE(longest, 0.0) << "the device did not come back";
        EXPECT_LT(longest, slow_call_seconds / 3);
    }
    EXPECT_TRUE(take_alerts().empty());
    press_play();
    expect_stopped();
}

// A skip whose device fails tells the user once, closes the file, leaves the
// delayed output heard, and spoils nothing for the next Skip.
TEST_F(DeviceFaults, SkipThatCannotOpenOrStartItsDeviceLeavesTheDelayedOutputHeard)
{
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    struct {
        const char* what;
        fault_plan fault;
        const char* alert;
    } cases[] = {
        {"skip device does not open", {device_fault::init_fails, ma_device_type_playback, 1, is_skip_device},
         "Failed to open playback device."},
        {"skip device does not start", {device_fault::start_fails, ma_device_type_playback, 1, is_skip_device},
         "Failed to start playback device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arm_fault(c.fault);
        press_skip();
        EXPECT_EQ(faults_pending(), 0);
        EXPECT_EQ(take_alerts(), std::vector<std::string>{c.alert});
        EXPECT_FALSE(view.skip_lit);
        EXPECT_FALSE(device_open(skip_device));
        EXPECT_FALSE(file_held_open(skip_file));
        EXPECT_EQ(delayed_output_volume(), 1.0f);
        EXPECT_TRUE(ma_device_is_started(&playback_device));

        expect_a_skip_plays_and_ends();
    }
    press_play();
    expect_stopped();
}

// A device of the delay that stops on its own (it was unplugged) clears its
// meters, and Play still answers: Stop leaves nothing open, and the next Play
// starts afresh.
TEST_F(DeviceFaults, PlayDeviceThatStopsOnItsOwnClearsItsMetersAndStopStillAnswers)
{
    struct {
        const char* what;
        ma_device* device;
        bool input_meters;  // which of the two pairs its stop clears
    } cases[] = {
        {"capture", &capture_device, true},
        {"delayed output", &playback_device, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
        ASSERT_TRUE(stop_on_its_own(c.device));
        shown_levels shown = levels_once_posted_work_is_handled();
        const float* cleared = c.input_meters ? shown.input : shown.output;
        EXPECT_EQ(cleared[0], 0.0f);
        EXPECT_EQ(cleared[1], 0.0f);

        run_event_loop_for(0.2);  // ticks with one device gone
        take_alerts();            // what the user is told of it is not checked here
        press_play();
        expect_stopped();

        press_play();
        EXPECT_TRUE(playing);
        EXPECT_TRUE(ma_device_is_started(&capture_device));
        press_play();
        expect_stopped();
        take_alerts();
    }
}

// A skip device that stops on its own leaves Skip answering: a press plays
// the file, the next ends it and gives the delayed output back.
TEST_F(DeviceFaults, SkipDeviceThatStopsOnItsOwnLeavesSkipAnswering)
{
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    ASSERT_TRUE(stop_on_its_own(&skip_device));
    run_event_loop_for(0.2);
    take_alerts();

    expect_a_skip_plays_and_ends();

    press_play();
    expect_stopped();
}

// The longest the event loop took over one pass while it ran for `seconds`:
// a handler that waits for the sound server holds it up as long.
double longest_pass_for(double seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration<double>(seconds);
    double longest = 0.0;
    while (clock::now() < end) {
        const auto before = clock::now();
        Fl::wait(0.005);
        longest = std::max(longest, std::chrono::duration<double>(clock::now() - before).count());
    }
    return longest;
}

// How long a press took to return.
template <typename press>
double seconds_taken_by(press made)
{
    const auto before = std::chrono::steady_clock::now();
    made();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
}

// A press returns, and the window answers, well before a held call is let go.
constexpr double answers_within_seconds = 0.5;

bool no_sound_job_left()
{
    return !sound_job_busy();
}

// A sound server that stops answering (stopped, or a session manager that
// hangs) holds every call made to it. A press made then returns at once and
// shows (the button), the window goes on answering, and the press takes
// effect once the server goes on.
TEST_F(DeviceFaults, APressWhileTheServerHoldsItsCallsShowsAtOnceAndTakesEffectOnceItGoesOn)
{
    struct {
        const char* what;
        void (*before)();
        fault_plan fault;
        void (*press)();
        bool (*shown_at_once)();
        bool (*done)();
    } cases[] = {
        {"Play, the capture's opening held", [] {}, {device_fault::init_is_held, ma_device_type_capture}, press_play,
         [] { return view.play_lit && !playing && !view.playing; },
         [] { return playing && view.playing && ma_device_is_started(&capture_device) != 0; }},
        {"Play, the capture's start held", [] {}, {device_fault::start_is_held, ma_device_type_capture}, press_play,
         [] { return view.play_lit && !playing; },
         [] { return playing && ma_device_is_started(&capture_device) != 0; }},
        {"Stop, the capture's stop held", [] { play_until_output_runs(); },
         {device_fault::stop_is_held, ma_device_type_capture}, press_play,
         [] { return !view.play_lit && !view.playing && !playing && device_open(capture_device); },
         [] { return !device_open(capture_device) && !device_open(playback_device) && delay_line_capacity() == 0; }},
        {"Stop, the output's close held", [] { play_until_output_runs(); },
         {device_fault::uninit_is_held, ma_device_type_playback, 1, is_delayed_output}, press_play,
         [] { return !view.play_lit && !playing; },
         [] { return !device_open(capture_device) && !device_open(playback_device) && delay_line_capacity() == 0; }},
        {"Skip, its device's opening held", [] { play_until_output_runs(); },
         {device_fault::init_is_held, ma_device_type_playback, 1, is_skip_device}, press_skip,
         [] { return view.skip_lit && delayed_output_volume() == 1.0f; },
         [] { return ma_device_is_started(&skip_device) && delayed_output_volume() == 0.0f; }},
        {"Skip's end, its device's stop held",
         [] {
             play_until_output_runs();
             press_skip();
         },
         {device_fault::stop_is_held, ma_device_type_playback, 1, is_skip_device}, press_skip,
         // The delayed sound comes back at once; the file is let go with the device.
         [] { return !view.skip_lit && delayed_output_volume() == 1.0f && file_held_open(skip_file); },
         [] { return !device_open(skip_device) && !file_held_open(skip_file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.before());
        arm_fault(c.fault);
        EXPECT_LT(seconds_taken_by(c.press), answers_within_seconds);
        EXPECT_TRUE(wait_for_held_calls(1));
        EXPECT_TRUE(c.shown_at_once());
        EXPECT_LT(longest_pass_for(0.3), answers_within_seconds);
        EXPECT_FALSE(c.done()) << "took effect while the server held it";

        release_held_calls();
        EXPECT_TRUE(event_loop_until(c.done, 5.0));
        EXPECT_TRUE(event_loop_until(no_sound_job_left, 5.0));
        EXPECT_TRUE(take_alerts().empty());
        TearDown();
        if (HasFailure())
            return;
    }
}

// Stop pressed while the server holds the Play calls the Play off: once the
// server goes on, what the Play opened is closed and nothing plays.
TEST_F(DeviceFaults, StopAfterAPlayTheServerHoldsCallsThePlayOff)
{
    arm_fault({device_fault::init_is_held, ma_device_type_playback, 1, is_delayed_output});
    EXPECT_LT(seconds_taken_by(press_play), answers_within_seconds);
    ASSERT_TRUE(wait_for_held_calls(1));
    EXPECT_LT(seconds_taken_by(press_play), answers_within_seconds);
    EXPECT_FALSE(view.play_lit);
    EXPECT_FALSE(view.playing);

    release_held_calls();
    ASSERT_TRUE(event_loop_until(no_sound_job_left, 5.0));
    run_event_loop_for(0.2);  // the delay, 0.05 s, would have started the output
    expect_stopped();
    EXPECT_FALSE(output_started);
    EXPECT_TRUE(take_alerts().empty());

    press_play();
    EXPECT_TRUE(event_loop_until(output_running_with_signal, 5.0));
}

// Play pressed while the server holds the Stop waits for the Stop to be
// through, then starts afresh; a third press calls that start off.
TEST_F(DeviceFaults, PlayAfterAStopTheServerHoldsStartsOnceTheStopIsThrough)
{
    for (bool called_off : {false, true}) {
        SCOPED_TRACE(called_off ? "then Stop again" : "Play once");
        ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
        arm_fault({device_fault::stop_is_held, ma_device_type_capture});
        EXPECT_LT(seconds_taken_by(press_play), answers_within_seconds);
        ASSERT_TRUE(wait_for_held_calls(1));
        EXPECT_LT(seconds_taken_by(press_play), answers_within_seconds);
        EXPECT_TRUE(view.play_lit);
        EXPECT_FALSE(playing);
        if (called_off)
            EXPECT_LT(seconds_taken_by(press_play), answers_within_seconds);

        release_held_calls();
        ASSERT_TRUE(event_loop_until(no_sound_job_left, 5.0));
        if (called_off) {
            expect_stopped();
        } else {
            EXPECT_TRUE(playing);
            EXPECT_TRUE(ma_device_is_started(&capture_device));
            EXPECT_TRUE(event_loop_until(output_running_with_signal, 5.0));
            press_play();
            expect_stopped();
        }
        EXPECT_TRUE(take_alerts().empty());
    }
}

// A second Skip while the server holds the first calls it off: the file and
// the device are let go, and the delayed output stays heard.
TEST_F(DeviceFaults, ASecondSkipWhileTheServerHoldsTheFirstCallsItOff)
{
    ASSERT_NO_FATAL_FAILURE(play_until_output_runs());
    arm_fault({device_fault::start_is_held, ma_device_type_playback, 1, is_skip_device});
    EXPECT_LT(seconds_taken_by(press_skip), answers_within_seconds);
    ASSERT_TRUE(wait_for_held_calls(1));
    EXPECT_LT(seconds_taken_by(press_skip), answers_within_seconds);
    EXPECT_FALSE(view.skip_lit);

    release_held_calls();
    ASSERT_TRUE(event_loop_until(no_sound_job_left, 5.0));
    EXPECT_FALSE(device_open(skip_device));
    EXPECT_FALSE(file_held_open(skip_file));
    EXPECT_EQ(delayed_output_volume(), 1.0f);
    EXPECT_TRUE(take_alerts().empty());

    expect_a_skip_plays_and_ends();
}

}  // namespace
