// The delay across two clocks, simulated: a capture device and a playback
// device whose clocks run apart drive the real callbacks, block by block, in
// virtual time, with the block sizes and wake-up times jittering as real
// devices' do; the delay keeper steps as the window's tick would. Every input
// frame carries its own number, so the output tells which input frame it
// came from: a frame dropped or repeated, and the heard delay, show exactly.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/delay_keeper.h"
#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"
#include "audio/line_flow.h"
#include "recording_view.h"

namespace {

double virtual_now = 0.0;
double virtual_clock()
{
    return virtual_now;
}

// Frame numbers ride on a slow circle, a sine in the left channel and a
// cosine in the right, that goes round once every `period` frames: a smooth
// signal, which resampling moves but does not smear. Silence is its centre.
constexpr double period = 65536.0;
constexpr double two_pi = 6.283185307179586;
void frame_samples(std::uint64_t frame, float* left, float* right)
{
    const double angle = two_pi * static_cast<double>(frame % 65536) / period;
    *left = static_cast<float>(0.5 * std::sin(angle));
    *right = static_cast<float>(0.5 * std::cos(angle));
}
bool silent(float left, float right)
{
    return std::hypot(left, right) < 0.25;
}
// The frame number, modulo the period, that a frame carries.
double frame_in_period(float left, float right)
{
    double angle = std::atan2(static_cast<double>(left), static_cast<double>(right));
    if (angle < 0.0)
        angle += two_pi;
    return angle / two_pi * period;
}

// The window's tick: 30 a second, and 10 with long blocks once the keeper
// has settled.
constexpr double keeper_step_seconds = 1.0 / 30.0;
constexpr double settled_step_seconds = 0.1;
constexpr double playback_lead_seconds = 0.02;  // what the output device buffers
constexpr double largest_wake_up_delay = 0.003;

// The heard delay is compared with the delay the output started with.
struct outcome {
    double seconds_to_lock = 0.0;  // from then on the delay stays within 1 ms
    double largest_error_after_a_minute = 0.0;  // seconds
    double largest_error_after_the_outage = 0.0;
    double largest_error_from_a_second_after_the_outage = 0.0;
    long frames_dropped_or_repeated_from_a_second_after_the_outage = 0;
    double largest_error_in_the_last_minute = 0.0;
    long frames_dropped_or_repeated = 0;
    bool ever_resampled = false;
    double drift_ppm = 0.0;
    // The largest change in the output's rate from one block to the next,
    // relative: a jump in pitch.
    double largest_rate_step = 0.0;
    // The furthest the output's pitch strayed from the input's, relative.
    double largest_pitch_error = 0.0;
};

class Simulation {
public:
    Simulation(double input_ppm, double delay_seconds, unsigned seed)
        : input_rate(stream_sample_rate * (1.0 + input_ppm * 1e-6)),
          delay(delay_seconds),
          random(seed)
    {
    }

    // The capture device goes away for a while: its clock runs on, but no
    // block arrives; when it is back, the line is made up as the window does.
    void lose_input(double from, double to)
    {
        outage_from = from;
        outage_to = to;
    }

    // Both devices move `frames` at a time, as devices with long periods do,
    // and every `every` seconds a capture block comes `late` seconds late.
    void use_long_blocks(std::uint32_t frames, double every, double late)
    {
        long_block_frames = frames;
        late_capture_every = every;
        late_capture_by = late;
        next_late_capture = every;
    }

    // Capture blocks come as a virtual sink's monitor hands them on: their
    // timing wanders by up to `seconds` about the card's steady clock, in
    // ramps that fall back at once, over and over (a sound server that
    // renders such a sink ahead of time in chunks).
    void wander_capture(double seconds) { capture_wander = seconds; }

    // Every `every` seconds the capture's blocks come `late` seconds late
    // for `lasting` seconds, as PipeWire's timing reports now and then fall
    // behind for a second or two.
    void fall_behind(double every, double lasting, double late)
    {
        behind_every = every;
        behind_lasting = lasting;
        behind_by = late;
    }

    // The server times each capture block (when its card took in its last
    // frame); a returning stream's reports of its first `seconds` put its
    // blocks `late` seconds late, as PipeWire's of a stream's first moments
    // may.
    void time_capture_blocks(double late, double seconds)
    {
        timed_capture = true;
        first_reports_late_by = late;
        first_reports_seconds = seconds;
    }

    // The output device falls behind once (a busy machine): it plays
    // `seconds` of silence of its own, and the delay heard grows by as much.
    void stall_output(double at, double seconds)
    {
        stall_at = at;
        stall_seconds = seconds;
    }

    outcome run(double seconds)
    {
        run_seconds = seconds;
        next_capture_at = capture_block_end() + wake_up_delay();
        double next_step = keeper_step_seconds;
        while (virtual_now < seconds) {
            double next_playback = playing ? next_playback_at : 1e300;
            if (next_capture_at <= next_playback && next_capture_at <= next_step) {
                virtual_now = next_capture_at;
                capture_block();
            } else if (next_playback <= next_step) {
                virtual_now = next_playback;
                playback_block();
            } else {
                virtual_now = next_step;
                tick();
                const bool settled = playing && long_block_frames != 0 && delay_settled();
                next_step += settled ? settled_step_seconds : keeper_step_seconds;
            }
        }
        result.drift_ppm = measured_drift_ppm();
        return result;
    }

private:
    std::uint32_t block_frames()
    {
        return long_block_frames ? long_block_frames
                                 : std::uniform_int_distribution<std::uint32_t>(240, 720)(random);
    }
    double wake_up_delay() { return std::uniform_real_distribution<double>(0.0, largest_wake_up_delay)(random); }
    double capture_lateness()
    {
        if (late_capture_every <= 0.0 || virtual_now < next_late_capture)
            return 0.0;
        next_late_capture += late_capture_every;
        return late_capture_by;
    }
    double capture_block_end()
    {
        pending_capture = block_frames();
        return static_cast<double>(captured + pending_capture) / input_rate;
    }

    void capture_block()
    {
        if (virtual_now >= outage_from && virtual_now < outage_to) {
            captured += pending_capture;
            next_capture_at = capture_block_end() + wake_up_delay();
            input_was_away = true;
            return;
        }
        if (input_was_away) {
            double reference = 0.0;
            if (delay_reference(&reference))
                make_up_at_first_block(reference);
            input_was_away = false;
        }
        std::vector<float> block(2 * pending_capture);
        for (std::uint32_t f = 0; f < pending_capture; ++f)
            frame_samples(captured + f, &block[2 * f], &block[2 * f + 1]);
        if (timed_capture) {
            const bool first_reports = virtual_now >= outage_to && virtual_now < outage_to + first_reports_seconds;
            const double taken_in = static_cast<double>(captured + pending_capture) / input_rate;
            capture_timed_block(block.data(), pending_capture, taken_in + (first_reports ? first_reports_late_by : 0.0));
        } else {
            capture_data(nullptr, nullptr, block.data(), pending_capture);
        }
        captured += pending_capture;
        next_capture_at = capture_block_end() + wake_up_delay() + capture_lateness() + wander() + behind();
    }

    double behind() const
    {
        return behind_every > 0.0 && std::fmod(virtual_now, behind_every) < behind_lasting ? behind_by : 0.0;
    }

    // Two ramps, a slow one of 12 s and a fast one of 0.8 s, each falling
    // back at once; together up to `capture_wander` late.
    double wander() const
    {
        const double slow = std::fmod(virtual_now, 12.0) / 12.0;
        const double fast = std::fmod(virtual_now, 0.8) / 0.8;
        return capture_wander * (0.7 * slow + 0.3 * fast);
    }

    // As the window's tick does: the output starts once the line holds the
    // delay, and the keeper steps while it plays.
    void tick()
    {
        if (!playing) {
            if (delay_line_stored_frames() < delay_line_capacity())
                return;
            trim_to_delay_at_next_read(false);
            playing = true;
            played = static_cast<std::uint64_t>((virtual_now + playback_lead_seconds) * stream_sample_rate);
            next_playback_at = virtual_now;
            return;
        }
        // The window's tick leaves the keeper alone while a device is missing,
        // and writes silence in the input's place.
        if (input_was_away)
            write_silence_for_absent_input();
        else
            keep_delay();
        result.ever_resampled = result.ever_resampled || output_resampled();
    }

    void playback_block()
    {
        if (virtual_now >= stall_at) {
            played += static_cast<std::uint64_t>(stall_seconds * stream_sample_rate);
            stall_at = 1e300;
            after_silence = true;
        }
        const std::uint32_t frames = block_frames();
        std::vector<float> block(2 * frames, 0.0f);
        playback_data(nullptr, block.data(), nullptr, frames);
        const long silent_before = silent_frames;
        double first_input = -1.0;
        for (std::uint32_t f = 0; f < frames; ++f) {
            hear(played + f, block[2 * f], block[2 * f + 1]);
            if (f == 0)
                first_input = last_input;
        }
        note_rate(silent_frames == silent_before ? (last_input - first_input) / (frames - 1) : -1.0);
        played += frames;
        next_playback_at = static_cast<double>(played) / stream_sample_rate - playback_lead_seconds +
                           wake_up_delay();
    }

    // The input frames a block's output frame stood for, or below 0 for a
    // block with silence in it.
    void note_rate(double rate)
    {
        if (rate > 0.0)
            result.largest_pitch_error =
                std::max(result.largest_pitch_error, std::fabs(rate * stream_sample_rate / input_rate - 1.0));
        if (rate > 0.0 && last_block_rate > 0.0)
            result.largest_rate_step =
                std::max(result.largest_rate_step, std::fabs(rate - last_block_rate) / last_block_rate);
        last_block_rate = rate;
    }

    // Output frame `out` sounds at out / rate and carries `left`, `right`.
    void hear(std::uint64_t out, float left, float right)
    {
        const double heard_at = static_cast<double>(out) / stream_sample_rate;
        if (silent(left, right))
            ++silent_frames;
        if (last_input < 0.0) {
            if (silent(left, right))
                return;  // the start's silence
            last_input = frame_in_period(left, right);  // the first frames are numbered below the period
            last_out = out;
            start_delay = heard_at - last_input / input_rate;
            return;
        }
        if (silent(left, right)) {
            after_silence = true;  // what made up for an absent input
            return;
        }
        const double in_period = frame_in_period(left, right);
        // The whole frame number: the one of this remainder nearest to where
        // the last frame read and the time between them put it; after a gap
        // of silence, where the delay at the start puts it.
        const double gap = static_cast<double>(out - last_out);
        const double expected = after_silence ? (heard_at - start_delay) * input_rate : last_input + gap;
        const double input = in_period + period * std::round((expected - in_period) / period);
        if (!after_silence && std::fabs(input - expected) > 0.01 * gap + 0.5) {
            ++result.frames_dropped_or_repeated;
            if (heard_at >= outage_to + delay + 1.0)
                ++result.frames_dropped_or_repeated_from_a_second_after_the_outage;
        }
        after_silence = false;
        last_input = input;
        last_out = out;
        const double error = std::fabs(heard_at - input / input_rate - start_delay);
        if (error > 0.001)
            result.seconds_to_lock = heard_at;
        if (heard_at >= 60.0)
            result.largest_error_after_a_minute = std::max(result.largest_error_after_a_minute, error);
        if (heard_at >= run_seconds - 60.0)
            result.largest_error_in_the_last_minute =
                std::max(result.largest_error_in_the_last_minute, error);
        if (heard_at >= outage_to + delay)
            result.largest_error_after_the_outage =
                std::max(result.largest_error_after_the_outage, error);
        if (heard_at >= outage_to + delay + 1.0)
            result.largest_error_from_a_second_after_the_outage =
                std::max(result.largest_error_from_a_second_after_the_outage, error);
    }

    const double input_rate;
    const double delay;
    std::mt19937 random;
    std::uint64_t captured = 0;
    std::uint32_t pending_capture = 0;
    double next_capture_at = 0.0;
    bool playing = false;
    std::uint64_t played = 0;
    double next_playback_at = 0.0;
    double last_input = -1.0;
    std::uint64_t last_out = 0;
    double start_delay = 0.0;
    double outage_from = 1e300, outage_to = 1e300;
    double stall_at = 1e300, stall_seconds = 0.0;
    double run_seconds = 0.0;
    bool input_was_away = false;
    bool after_silence = false;
    long silent_frames = 0;
    double last_block_rate = -1.0;
    std::uint32_t long_block_frames = 0;
    double late_capture_every = 0.0, late_capture_by = 0.0, next_late_capture = 1e300;
    double capture_wander = 0.0;
    double behind_every = 0.0, behind_lasting = 0.0, behind_by = 0.0;
    bool timed_capture = false;
    double first_reports_late_by = 0.0, first_reports_seconds = 0.0;
    outcome result;
};

class TwoClocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        virtual_now = 0.0;
        use_flow_clock(virtual_clock);
        take_alerts();
    }
    void TearDown() override
    {
        release_delay_line();
        use_flow_clock(nullptr);
    }
    outcome simulate(double input_ppm, double seconds, double outage_from = 1e300,
                     double outage_to = 1e300, double stall_at = 1e300, double stall_seconds = 0.2)
    {
        EXPECT_EQ(create_delay_line(2.0), MA_SUCCESS);
        reset_delay_keeper();
        virtual_now = 0.0;
        Simulation simulation(input_ppm, 2.0, 1);
        simulation.lose_input(outage_from, outage_to);
        simulation.stall_output(stall_at, stall_seconds);
        return simulation.run(seconds);
    }

    // Devices with 200 ms blocks, a capture block 8 ms late every 2.3 s.
    outcome simulate_long_blocks(double input_ppm, double seconds, double outage_from = 1e300,
                                 double outage_to = 1e300, double capture_wander = 0.0,
                                 double behind_every = 0.0)
    {
        constexpr std::uint32_t block = stream_sample_rate / 5;
        EXPECT_EQ(create_delay_line(2.0, 0.2), MA_SUCCESS);
        reset_delay_keeper();
        virtual_now = 0.0;
        Simulation simulation(input_ppm, 2.0, 1);
        simulation.use_long_blocks(block, 2.3, 0.008);
        simulation.wander_capture(capture_wander);
        simulation.fall_behind(behind_every, 1.5, 0.01);
        simulation.lose_input(outage_from, outage_to);
        return simulation.run(seconds);
    }
};

// An hour in the suite; with --long, a day for clocks 0.1 % apart. Sanitized builds run ten minutes:
// they look for memory and thread faults, which do not wait for the hour.
double simulated_seconds(double ppm)
{
    if (std::getenv("LAGORIN_LONG_TESTS") && std::fabs(ppm) >= 1000.0)
        return 24 * 3600.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 600.0;
#else
    return 3600.0;
#endif
}

class DriftingClocks : public TwoClocks, public ::testing::WithParamInterface<double> {};

TEST_P(DriftingClocks, HoldTheDelayWithoutABreak)
{
    const double ppm = GetParam();
    const outcome result = simulate(ppm, simulated_seconds(ppm));
    EXPECT_EQ(result.frames_dropped_or_repeated, 0);
    EXPECT_TRUE(result.ever_resampled);
    EXPECT_LE(result.seconds_to_lock, 30.0);
    EXPECT_NEAR(result.drift_ppm, ppm, std::max(2.0, std::fabs(ppm) * 0.01));
    EXPECT_EQ(view.clocks, clock_match::followed);
    EXPECT_NEAR(view.drift_ppm, ppm, std::max(2.0, std::fabs(ppm) * 0.01));
    EXPECT_TRUE(take_alerts().empty());
    // The pitch glides to the correction: a drift found at once is no jump.
    EXPECT_LE(result.largest_rate_step, 50e-6);
    std::printf("%+.0f ppm: within 1 ms from %.1f s on, within %.3f ms after the first minute; "
                "measured %+.1f ppm; largest step in rate %.1f ppm\n",
                ppm, result.seconds_to_lock, result.largest_error_after_a_minute * 1000.0,
                result.drift_ppm, result.largest_rate_step * 1e6);
}

INSTANTIATE_TEST_SUITE_P(Ppm, DriftingClocks, ::testing::Values(100.0, -100.0, 1000.0, -1000.0),
                         [](const auto& info) {
                             return (info.param < 0 ? "Slow" : "Fast") +
                                    std::to_string(static_cast<int>(std::fabs(info.param)));
                         });

// One clock: nothing is resampled, and the output is the input frame for
// frame, one constant delay later.
TEST_F(TwoClocks, OneClockPassesThroughFrameForFrame)
{
    const outcome result = simulate(0.0, 600.0);
    EXPECT_FALSE(result.ever_resampled);
    EXPECT_EQ(view.clocks, clock_match::together);
    EXPECT_EQ(result.frames_dropped_or_repeated, 0);
    EXPECT_EQ(result.seconds_to_lock, 0.0);
    EXPECT_LT(result.largest_error_after_a_minute, 1e-6);
}

// Devices with long blocks, whose capture block now and then comes late (the
// sound server or the scheduler held it up): the line seems to hold that much
// less for a whole block. On one clock that is no drift, and the output is
// the input frame for frame. Across clocks 0.1 % apart the delay holds, and
// the pitch stays within 0.2 % of the input's while the loop brings back
// what the delay moved before it started: a tone 0.3 % off is heard out of
// tune. The blocks' jitter, up to 3 ms each way, can hide a drift from the
// reference window; the reference is then the window's middle, a couple of
// milliseconds into the drift.
TEST_F(TwoClocks, LongBlocksWithLateCaptureBlocks)
{
    for (double ppm : {0.0, 1000.0, -1000.0}) {
        const outcome result = simulate_long_blocks(ppm, 300.0);
        EXPECT_EQ(result.frames_dropped_or_repeated, 0) << ppm;
        EXPECT_EQ(result.ever_resampled, ppm != 0.0) << ppm;
        EXPECT_LE(result.largest_error_after_a_minute, ppm != 0.0 ? 0.003 : 1e-6) << ppm;
        EXPECT_LE(result.largest_pitch_error, 0.002) << ppm;
        std::printf("%+.0f ppm, 200 ms blocks: within %.3f ms after a minute, pitch within %.3f %%\n", ppm,
                    result.largest_error_after_a_minute * 1000.0, result.largest_pitch_error * 100.0);
        release_delay_line();
    }
}

// A capture device whose blocks' timing wanders by 30 ms, as a virtual
// sink's monitor does on PulseAudio: the fill wanders by as much, and a
// keeper that took the wander for drift resampled on one clock (a tone
// slipped at the output's block boundaries) and, chasing it, swung its
// correction up to the limit and back, the delay with it. On one clock the
// output is the input frame for frame; across clocks 100 ppm apart the
// delay holds within the wander and the pitch stays within 0.1 %.
TEST_F(TwoClocks, ACaptureWhoseTimingWandersIsNoDrift)
{
    for (double ppm : {0.0, 100.0, -100.0}) {
        const outcome result = simulate_long_blocks(ppm, 900.0, 1e300, 1e300, 0.03);
        EXPECT_EQ(result.frames_dropped_or_repeated, 0) << ppm;
        EXPECT_EQ(result.ever_resampled, ppm != 0.0) << ppm;
        EXPECT_LE(result.largest_error_in_the_last_minute, ppm != 0.0 ? 0.01 : 1e-6) << ppm;
        EXPECT_LE(result.largest_pitch_error, 0.001) << ppm;
        std::printf("%+.0f ppm, capture wandering by 30 ms: within %.3f ms in the last minute, pitch within %.3f %%\n",
                    ppm, result.largest_error_in_the_last_minute * 1000.0, result.largest_pitch_error * 100.0);
        release_delay_line();
    }
}

// A capture that falls 10 ms behind for a second and a half every 7.3 s,
// as PipeWire's timing reports do now and then: a move that comes and goes,
// no drift. On one clock the output is the input frame for frame.
TEST_F(TwoClocks, ACaptureThatFallsBehindNowAndThenIsNoDrift)
{
    const outcome result = simulate_long_blocks(0.0, 600.0, 1e300, 1e300, 0.0, 7.3);
    EXPECT_EQ(result.frames_dropped_or_repeated, 0);
    EXPECT_FALSE(result.ever_resampled);
    EXPECT_EQ(view.clocks, clock_match::together);
}

// A capture whose blocks come 3 ms late while the reference is taken, and on
// time from then on, as a stream settling in: the fill stands 3 ms off the
// reference for good, yet the heard delay never moved. On one clock the
// output is the input frame for frame, whatever the reference says.
TEST_F(TwoClocks, AReferenceTakenWhileTheCaptureSettledIsNoStep)
{
    ASSERT_EQ(create_delay_line(2.0), MA_SUCCESS);
    reset_delay_keeper();
    virtual_now = 0.0;
    Simulation simulation(0.0, 2.0, 1);
    simulation.fall_behind(1e9, 7.0, 0.003);
    const outcome result = simulation.run(120.0);
    EXPECT_EQ(result.frames_dropped_or_repeated, 0);
    EXPECT_FALSE(result.ever_resampled);
}

// Clocks further apart than the correction can reach: the plain reading and
// one alert.
TEST_F(TwoClocks, ClocksTooFarApartGetOneAlert)
{
    const outcome result = simulate(8000.0, 120.0);
    EXPECT_FALSE(output_resampled());
    EXPECT_EQ(view.clocks, clock_match::too_far);
    const auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("clocks differ"), std::string::npos);
}

// An input that goes away for three seconds and comes back: the line is made
// up with silence so that the delay heard afterwards is the one from before,
// on one clock and on two, with short blocks and with 200 ms ones (silence
// stands in for the input as time passes, a capture brings its frames a block
// at a time, and the line held a block too many). The make-up rests on one
// block's timing, which the simulated devices jitter by up to 3 ms.
TEST_F(TwoClocks, AnInputThatComesBackIsHeardAtTheSameDelay)
{
    for (bool long_blocks : {false, true}) {
        for (double ppm : {0.0, 1000.0}) {
            const outcome result = long_blocks ? simulate_long_blocks(ppm, 120.0, 60.0, 63.0)
                                               : simulate(ppm, 120.0, 60.0, 63.0);
            EXPECT_EQ(result.frames_dropped_or_repeated, 0) << ppm;
            EXPECT_LE(result.largest_error_after_the_outage, 0.003) << ppm << (long_blocks ? " long blocks" : "");
            std::printf("%+.0f ppm%s: after the outage within %.3f ms\n", ppm, long_blocks ? ", long blocks" : "",
                        result.largest_error_after_the_outage * 1000.0);
            release_delay_line();
        }
    }
}

// A returning stream that the server times, whose reports of its first
// quarter of a second put its blocks late (a quantum, 43 ms on PipeWire) or
// early: the make-up, made at its first block, is that much off, and the line
// follows the stream's steadiest timing from its first moments on, so that
// from a second after the sound returns the delay is the one heard before:
// within 4 ms, the output's wake-ups jittering by up to 3 ms and the line
// followed to the millisecond (without the following, 43 and 20 ms off).
// Short and 200 ms blocks, one clock and 1000 ppm apart. Frames are dropped,
// or silence put in, only as the line is brought back.
TEST_F(TwoClocks, AReturningInputWhoseFirstReportsAreOffIsHeardAtTheSameDelay)
{
    for (bool long_blocks : {false, true}) {
        for (double late : {0.043, -0.02}) {
            for (double ppm : {0.0, 1000.0}) {
                constexpr std::uint32_t block = stream_sample_rate / 5;
                EXPECT_EQ(create_delay_line(2.0, long_blocks ? 0.2 : 0.0), MA_SUCCESS);
                reset_delay_keeper();
                virtual_now = 0.0;
                Simulation simulation(ppm, 2.0, 1);
                if (long_blocks)
                    simulation.use_long_blocks(block, 2.3, 0.008);
                simulation.time_capture_blocks(late, 0.25);
                simulation.lose_input(60.0, 63.0);
                const outcome result = simulation.run(90.0);
                EXPECT_EQ(result.frames_dropped_or_repeated_from_a_second_after_the_outage, 0) << ppm << " late " << late;
                EXPECT_LE(result.largest_error_from_a_second_after_the_outage, 0.004)
                    << ppm << " ppm, reports " << late * 1000.0 << " ms late" << (long_blocks ? ", long blocks" : "");
                std::printf("%+.0f ppm%s, first reports %+.0f ms late: from a second after the outage within %.3f ms\n",
                            ppm, long_blocks ? ", long blocks" : "", late * 1000.0,
                            result.largest_error_from_a_second_after_the_outage * 1000.0);
                release_delay_line();
            }
        }
    }
}

// An input that goes away while the keeper still measures its reference,
// a second after the output started, and comes back two seconds later: the
// line is made up to the fill the start left it, and the delay heard
// afterwards is the one from before (without a fill to make it up to, the
// line came back a 200 ms block too full). Across clocks the window that the
// outage cut short measures the drift less well, and the delay holds within
// 10 ms.
TEST_F(TwoClocks, AnInputLostWhileTheReferenceIsMeasuredComesBackAtTheSameDelay)
{
    const struct {
        bool long_blocks;
        double ppm, tolerance_seconds;
    } cases[] = {{false, 0.0, 0.003}, {true, 0.0, 0.003}, {false, 1000.0, 0.010}, {true, 1000.0, 0.010}};
    for (const auto& c : cases) {
        const outcome result = c.long_blocks ? simulate_long_blocks(c.ppm, 60.0, 3.0, 5.0)
                                             : simulate(c.ppm, 60.0, 3.0, 5.0);
        EXPECT_EQ(result.frames_dropped_or_repeated, 0) << c.ppm;
        EXPECT_LE(result.largest_error_after_the_outage, c.tolerance_seconds)
            << c.ppm << (c.long_blocks ? " long blocks" : "");
        std::printf("%+.0f ppm%s: after the outage within %.3f ms\n", c.ppm, c.long_blocks ? ", long blocks" : "",
                    result.largest_error_after_the_outage * 1000.0);
        release_delay_line();
    }
}

// An output that falls behind once it plays steadily: the line takes what
// the input brings meanwhile, with no frame lost, and the loop brings the
// delay back to the one set, with no alert about the clocks.
TEST_F(TwoClocks, AnOutputThatFellBehindIsBroughtBack)
{
    const struct {
        double stall_seconds, within;
    } cases[] = {{0.2, 0.003}};
    for (const auto& c : cases) {
        const outcome result = simulate(0.0, 180.0, 1e300, 1e300, 30.0, c.stall_seconds);
        EXPECT_EQ(result.frames_dropped_or_repeated, 0) << c.stall_seconds;
        EXPECT_LE(result.largest_error_in_the_last_minute, c.within) << c.stall_seconds;
        const auto alerts = take_alerts();
        EXPECT_TRUE(alerts.empty()) << c.stall_seconds << ": " << (alerts.empty() ? "" : alerts[0]);
        std::printf("stall of %.3f s: within %.3f ms in the last minute\n", c.stall_seconds,
                    result.largest_error_in_the_last_minute * 1000.0);
        release_delay_line();
    }
}

// An output that stalls while the keeper takes its reference puts a step
// into the fill, which a straight line through the window fits as well as a
// drift. The reference is the fill before the step, so the delay comes back
// to the one the output started with, and the loop ends up finding no drift.
TEST_F(TwoClocks, AStallWhileTheReferenceIsTakenIsNoDrift)
{
    for (double stall_at : {3.0, 4.0, 5.0}) {
        const outcome result = simulate(0.0, 120.0, 1e300, 1e300, stall_at, 0.02);
        EXPECT_EQ(result.frames_dropped_or_repeated, 0) << stall_at;
        EXPECT_LE(result.largest_error_after_a_minute, 0.005) << stall_at;
        EXPECT_LT(std::fabs(result.drift_ppm), 5.0) << stall_at;
        std::printf("stall at %.1f s: within %.3f ms after a minute, measured %+.1f ppm\n", stall_at,
                    result.largest_error_after_a_minute * 1000.0, result.drift_ppm);
        release_delay_line();
    }
}

}  // namespace
