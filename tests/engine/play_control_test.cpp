// Play control on the audio library's null devices, with the real tick.

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/device_lists.h"
#include "audio/level_meters.h"
#include "audio/play_control.h"
#include "audio/stopwatch.h"
#include "engine_checks.h"
#include "null_backend.h"

namespace {

class PlayControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_null_devices();
        static bool tick_armed = false;
        if (!tick_armed) {
            Fl::add_timeout(0.01, tick, nullptr);
            tick_armed = true;
        }
        set_delay(0.05);
    }
    void TearDown() override
    {
        if (playing)
            stop_playing();
        audio_context_ready = true;
    }
    static void set_delay(double seconds) { view.delay_seconds = seconds; }
};

TEST_F(PlayControl, PlayFillsTheDelayThenStartsTheOutputAndStopGivesEverythingBack)
{
    press_play();
    ASSERT_TRUE(playing) << (take_alerts().empty() ? "" : take_alerts()[0]);
    EXPECT_TRUE(ma_device_is_started(&capture_device));
    EXPECT_FALSE(ma_device_is_started(&playback_device));
    EXPECT_TRUE(view.play_lit);
    EXPECT_TRUE(view.playing);
    EXPECT_FLOAT_EQ(view.fill_range, 0.05f);
    EXPECT_EQ(delay_line_capacity(), 2400u);

    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    std::chrono::duration<double> filling = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(filling.count(), 0.05);
    EXPECT_TRUE(ma_device_is_started(&playback_device));
    EXPECT_FLOAT_EQ(view.fill, 0.05f);

    press_play();
    expect_stopped();
    EXPECT_EQ(view.fill, 0.0f);
    EXPECT_TRUE(take_alerts().empty());

    // Play after Stop starts afresh.
    press_play();
    EXPECT_TRUE(playing);
    EXPECT_FALSE(output_started);
    press_play();
    expect_stopped();
}

// While playing, the heard delay moves to a new delay on the devices and
// the tick: the line made at Play has room for the raise, and once there the
// line is held at the delay moved to. A raise beyond that room is refused.
TEST_F(PlayControl, WhilePlayingTheHeardDelayMovesToANewDelay)
{
    press_play();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    set_move_rate_percent(20.0);
    EXPECT_FALSE(move_delay_to(0.05 + 60.0));
    ASSERT_TRUE(move_delay_to(0.25));
    EXPECT_TRUE(heard_delay_moving());
    // 0.2 s at 20 %: a second of playing.
    ASSERT_TRUE(event_loop_until([] { return !heard_delay_moving(); }, 10.0));
    EXPECT_NEAR(heard_delay_seconds(), 0.25, 0.002);
    ASSERT_TRUE(event_loop_until([] { return delay_line_capacity() != 2400u; }, 1.0));
    EXPECT_NEAR(static_cast<double>(delay_line_capacity()), 0.25 * 48000, 0.002 * 48000);
    set_move_rate_percent(5.0);
    press_play();
    expect_stopped();
    EXPECT_TRUE(take_alerts().empty());
}

// While nothing plays the window's tick does not run; Play starts it.
TEST_F(PlayControl, TheTickRunsOnlyWhilePlaying)
{
    press_play();
    ASSERT_TRUE(playing);
    EXPECT_TRUE(Fl::has_timeout(tick, nullptr));
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    press_play();
    expect_stopped();
    EXPECT_TRUE(event_loop_until([] { return !Fl::has_timeout(tick, nullptr); }, 1.0));
    press_play();
    EXPECT_TRUE(Fl::has_timeout(tick, nullptr));
}

// Capture devices can be slow to deliver their first frames: the output waits
// for the line to hold the whole delay, not just for the stopwatch. Here the
// stopwatches' clock is moved ten seconds on, as if the first frames had come
// that late.
TEST_F(PlayControl, OutputWaitsForTheLineToHoldTheWholeDelay)
{
    set_delay(1.0);
    auto pressed = std::chrono::steady_clock::now();
    press_play();
    ASSERT_TRUE(playing);
    move_stopwatches_on(10.0);
    run_event_loop_for(0.2);
    EXPECT_FALSE(output_started);
    EXPECT_FALSE(ma_device_is_started(&playback_device));
    // The bar shows what the line holds, not the stopwatch's ten seconds.
    EXPECT_GT(view.fill, 0.0f);
    EXPECT_LE(view.fill, static_cast<float>(delay_line_stored_frames() / 48000.0));
    EXPECT_LT(view.fill, 0.9f);

    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    std::chrono::duration<double> filling = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(filling.count(), 1.0);
}

TEST_F(PlayControl, StopWhileFillingClosesTheOutputThatNeverRan)
{
    set_delay(10.0);
    press_play();
    ASSERT_TRUE(playing);
    run_event_loop_for(0.1);
    EXPECT_FALSE(output_started);
    EXPECT_GT(view.fill, 0.0f);
    EXPECT_LT(view.fill, 1.0f);
    press_play();
    expect_stopped();
}

TEST_F(PlayControl, RefusesAStartItCannotMakeAndOpensNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        const char* what;
        double delay;
        int input, output;
        bool context;
        const char* alert_begins;
    } cases[] = {
        {"no input selected", 1.0, -1, 0, true, "No input device is selected."},
        {"no output selected", 1.0, 0, -1, true, "No output device is selected."},
        {"no sound system", 1.0, 0, 0, false, "No sound system could be reached"},
        {"below a millisecond", 0.0005, 0, 0, true, "A delay of 0.0005 seconds cannot be held."},
        {"negative", -5.0, 0, 0, true, "A delay of -5 seconds cannot be held."},
        {"typed 1e30", 1e30, 0, 0, true, "A delay of 1e+30 seconds cannot be held."},
        {"infinite", inf, 0, 0, true, "A delay of inf seconds cannot be held."},
        {"not a number", nan, 0, 0, true, "A delay of nan seconds cannot be held."},
        {"beyond the ring buffer", 6000.0, 0, 0, true, "A delay of 6000 seconds cannot be held."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_delay(c.delay);
        view.input = c.input < 0 ? nullptr : view.input_list[c.input].record;
        view.output = c.output < 0 ? nullptr : view.output_list[c.output].record;
        audio_context_ready = c.context;

        press_play();
        auto alerts = take_alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].rfind(c.alert_begins, 0), 0u) << alerts[0];
        expect_stopped();

        audio_context_ready = true;
        set_up_null_devices();
    }
}

// A capture device that stopped on its own (its device went away) leaves the
// program playing; the next press stops, and the one after starts again.
TEST_F(PlayControl, RecoversFromACaptureDeviceThatStoppedOnItsOwn)
{
    press_play();
    ASSERT_TRUE(playing);
    ma_device_stop(&capture_device);
    run_event_loop_for(0.05);
    EXPECT_LE(view.input_levels[0], 0.0f);  // nothing raises it any more

    press_play();
    expect_stopped();
    press_play();
    EXPECT_TRUE(playing);
    EXPECT_TRUE(ma_device_is_started(&capture_device));
}

// A device that stops on its own while playing is closed and shown missing,
// the other one goes on, and once the system lists the device again (the null
// device always is) it is opened again without a press.
TEST_F(PlayControl, ACaptureDeviceThatStoppedOnItsOwnIsOpenedAgain)
{
    press_play();
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    const int losses = view.input_losses;
    ma_device_stop(&capture_device);
    run_event_loop_for(0.05);
    EXPECT_EQ(view.input_losses, losses + 1);
    EXPECT_TRUE(ma_device_is_started(&playback_device));
    EXPECT_TRUE(playing);
    EXPECT_LE(view.input_levels[0], 0.0f);
    EXPECT_TRUE(take_alerts().empty());  // nothing that waits for a person

    ASSERT_TRUE(event_loop_until([] { return !view.input_missing; }, 2.0));
    EXPECT_TRUE(ma_device_is_started(&capture_device));
    EXPECT_TRUE(ma_device_is_started(&playback_device));
    // What the output took while capture was away came back as silence: the
    // line is full again, so the next frame captured is heard one delay on.
    EXPECT_GE(delay_line_stored_frames() + 480 * 3, delay_line_capacity());

    press_play();
    expect_stopped();
    EXPECT_FALSE(view.input_missing);
}

TEST_F(PlayControl, APlaybackDeviceThatStoppedOnItsOwnIsOpenedAgain)
{
    set_delay(0.5);
    press_play();
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    const int losses = view.output_losses;
    ma_device_stop(&playback_device);
    run_event_loop_for(0.05);
    EXPECT_EQ(view.output_losses, losses + 1);
    EXPECT_TRUE(ma_device_is_started(&capture_device));

    ASSERT_TRUE(event_loop_until([] { return !view.output_missing; }, 2.0));
    // It starts as at Play: once the line holds the whole delay again.
    ASSERT_TRUE(event_loop_until([] { return ma_device_is_started(&playback_device) != 0; }, 2.0));
    EXPECT_TRUE(output_started);
    EXPECT_TRUE(take_alerts().empty());

    press_play();
    expect_stopped();
    EXPECT_FALSE(view.output_missing);
}

// A device that is not listed again stays missing; the program stays usable.
TEST_F(PlayControl, ADeviceThatNeverReturnsLeavesTheProgramUsable)
{
    ma_device_info renamed = *view.input;  // opens the null device, but by another name and id
    std::strcpy(renamed.name, "A capture device unplugged for good");
    renamed.id.nullbackend = 99;
    view.input = &renamed;
    press_play();
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    ma_device_stop(&capture_device);
    ASSERT_TRUE(event_loop_until([] { return view.input_missing; }, 1.0));
    run_event_loop_for(1.2);
    EXPECT_TRUE(view.input_missing);
    EXPECT_FALSE(device_open(capture_device));
    EXPECT_TRUE(ma_device_is_started(&playback_device));

    press_play();
    expect_stopped();
    EXPECT_FALSE(view.input_missing);
    set_up_null_devices();
    press_play();
    EXPECT_TRUE(playing);
}

// While the output is missing the line keeps the newest sound: the oldest is
// dropped so that the capture always finds room, and the line stays full for
// the output's return.
TEST_F(PlayControl, WhileTheOutputIsMissingTheLineKeepsTheNewestSound)
{
    set_delay(1.0);
    ma_device_info renamed = *view.output;
    std::strcpy(renamed.name, "An output unplugged for good");
    renamed.id.nullbackend = 99;
    view.output = &renamed;
    press_play();
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    ma_device_stop(&playback_device);
    ASSERT_TRUE(event_loop_until([] { return view.output_missing; }, 1.0));
    for (int check = 0; check < 5; ++check) {
        run_event_loop_for(0.1);
        ma_uint64 stored = delay_line_stored_frames();
        // The delay's worth, and what the capture brought since the last tick.
        EXPECT_LE(stored, delay_line_capacity() + 4800) << "check " << check;
        EXPECT_GE(stored, delay_line_capacity()) << "check " << check;
    }
    EXPECT_TRUE(ma_device_is_started(&capture_device));
    press_play();
    expect_stopped();
}

TEST_F(PlayControl, StartPlayingWhilePlayingChangesNothing)
{
    ASSERT_TRUE(start_playing());
    EXPECT_FALSE(start_playing());
    EXPECT_TRUE(ma_device_is_started(&capture_device));
}

}  // namespace
