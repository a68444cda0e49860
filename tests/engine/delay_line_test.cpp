// The delay line and the peaks, driven through the real device callbacks with
// synthetic blocks.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "recording_view.h"

namespace {

// A stereo signal whose every sample is distinct, so a lost, doubled or
// misplaced frame shows up.
std::vector<float> ramp(size_t frames, size_t first_frame = 0)
{
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        samples[2 * f] = static_cast<float>(first_frame + f) * 1e-6f;
        samples[2 * f + 1] = -static_cast<float>(first_frame + f) * 1e-6f;
    }
    return samples;
}

void capture(const std::vector<float>& samples)
{
    capture_data(nullptr, nullptr, samples.data(), static_cast<ma_uint32>(samples.size() / 2));
}

// The library hands the playback callback a zeroed block; so does this.
std::vector<float> play(ma_uint32 frames)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    playback_data(nullptr, out.data(), nullptr, frames);
    return out;
}

class DelayLine : public ::testing::Test {
protected:
    void open(double seconds, double block_seconds = 0.0)
    {
        ASSERT_EQ(create_delay_line(seconds, block_seconds), MA_SUCCESS);
        opened = true;
    }
    void TearDown() override
    {
        if (opened)
            release_delay_line();
    }
    bool opened = false;
};

TEST(DelayLineFrames, WholeMillisecondsOf48Frames)
{
    const ma_uint64 none = 0;
    struct {
        double seconds;
        ma_uint64 frames;
    } cases[] = {
        {0.01, 480},
        {1.0, 48000},
        {2.01, 2009 * 48},  // 2.01 * 1000 is just below 2010 in double precision
        {3240.0, 3240ull * 48000},
        {0.001, 48},
        {0.0009, none},
        {0.0, none},
        {-5.0, none},
        {5592.405, 5592405ull * 48},  // the largest that fits the ring buffer
        {5592.406, none},
        {1e30, none},
        {std::numeric_limits<double>::infinity(), none},
        {-std::numeric_limits<double>::infinity(), none},
        {std::numeric_limits<double>::quiet_NaN(), none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay_line_frames(c.seconds), c.frames) << "delay " << c.seconds;
    EXPECT_DOUBLE_EQ(longest_delay_seconds(), 5592.405);
}

TEST_F(DelayLine, RefusesDelaysItCannotHold)
{
    for (double seconds : {0.0, -1.0, 1e9, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(create_delay_line(seconds), MA_INVALID_ARGS) << seconds;
}

// Blocks of sizes that divide no capacity, so every block meets the end of the
// storage sooner or later. Capture and playback alternate with the line neither
// empty nor full: every frame must come out once, in order.
TEST_F(DelayLine, WrapAroundLosesNothing)
{
    struct {
        ma_uint32 capture_block, playback_block;
    } cases[] = {{1200, 900}, {37, 480}, {1, 37}, {480, 1200}, {1024, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "capture " << c.capture_block << ", playback "
                                          << c.playback_block);
        open(0.37);  // 17760 frames
        const ma_uint64 capacity = delay_line_capacity();
        std::vector<float> sent, heard;
        size_t next_frame = 0;
        // Fill to the delay, as the tick waits for, minus room for one block.
        while (delay_line_stored_frames() + 2 * c.capture_block <= capacity) {
            auto block = ramp(c.capture_block, next_frame);
            next_frame += c.capture_block;
            capture(block);
            sent.insert(sent.end(), block.begin(), block.end());
        }
        // Equal rates: per round the same number of frames each way.
        size_t captured = 0, played = 0;
        const size_t total = 20 * capacity;
        while (played < total) {
            if (captured <= played) {
                auto block = ramp(c.capture_block, next_frame);
                next_frame += c.capture_block;
                captured += c.capture_block;
                ASSERT_LE(delay_line_stored_frames() + c.capture_block, capacity);
                capture(block);
                sent.insert(sent.end(), block.begin(), block.end());
            } else {
                ASSERT_GE(delay_line_stored_frames(), c.playback_block);
                auto block = play(c.playback_block);
                played += c.playback_block;
                heard.insert(heard.end(), block.begin(), block.end());
            }
        }
        ASSERT_LE(heard.size(), sent.size());
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), sent.begin()));
        TearDown();
        opened = false;
    }
}

// Capture in one block size, playback in another: what goes in comes out the
// same as if it had gone through in one piece.
TEST_F(DelayLine, ChunkedEqualsOneShot)
{
    for (ma_uint32 capture_block : {1u, 37u, 480u, 1200u}) {
        for (ma_uint32 playback_block : {1u, 37u, 480u, 1200u}) {
            SCOPED_TRACE(::testing::Message() << capture_block << " in, " << playback_block
                                              << " out");
            open(0.1);
            const ma_uint64 capacity = delay_line_capacity();
            auto signal = ramp(capacity);
            for (size_t f = 0; f < capacity; f += capture_block) {
                size_t n = std::min<size_t>(capture_block, capacity - f);
                capture_data(nullptr, nullptr, signal.data() + 2 * f, static_cast<ma_uint32>(n));
            }
            EXPECT_EQ(delay_line_stored_frames(), capacity);
            std::vector<float> heard;
            while (heard.size() < signal.size()) {
                auto block = play(playback_block);
                heard.insert(heard.end(), block.begin(), block.end());
            }
            heard.resize(signal.size());
            EXPECT_EQ(heard, signal);
            TearDown();
            opened = false;
        }
    }
}

// The storage holds a quarter of a second beyond the delay; only what finds
// no room even there is dropped.
TEST_F(DelayLine, FullLineDropsTheLaterFramesAndEmptyLinePlaysSilence)
{
    open(0.01);  // a delay of 480 frames, and 12000 of slack
    const size_t storage = 480 + 12000;
    zero_peaks();
    auto first = ramp(storage - 80);
    auto second = ramp(200, storage - 80);
    second[2 * 199] = 0.9f;  // in the dropped part: still counts for the meter
    capture(first);
    capture(second);
    EXPECT_EQ(delay_line_stored_frames(), storage);
    EXPECT_FLOAT_EQ(input_peak[0], 0.9f);

    auto heard = play(storage + 120);
    auto expected = ramp(storage);
    expected.resize((storage + 120) * 2, 0.0f);  // the line runs dry after the storage's worth
    EXPECT_EQ(heard, expected);

    output_peak[0] = -0.3f;
    output_peak[1] = -0.3f;
    auto silent = play(100);
    EXPECT_EQ(silent, std::vector<float>(200, 0.0f));
    EXPECT_EQ(output_peak[0], 0.0f);  // raised to 0 at most
}

// The output's first read after a trim is asked for starts exactly one delay
// behind the newest frame: what the line holds beyond the delay is dropped,
// once. Frames the capture has taken in since its last block count as held:
// here the read comes 5 ms (240 frames) after the capture's block.
double frozen_seconds = 0.0;
double frozen_clock()
{
    return frozen_seconds;
}

TEST_F(DelayLine, FirstReadAfterATrimStartsOneDelayBehind)
{
    use_flow_clock(frozen_clock);
    struct {
        double read_after_capture;
        size_t first_heard;
    } cases[] = {{0.0, 520}, {0.005, 520 + 240}};
    for (const auto& c : cases) {
        open(0.01);  // 480 frames
        frozen_seconds = 100.0;
        capture(ramp(1000));
        frozen_seconds += c.read_after_capture;
        trim_to_delay_at_next_read(false);
        EXPECT_EQ(play(100), ramp(100, c.first_heard)) << c.read_after_capture;
        capture(ramp(300, 1000));
        EXPECT_EQ(play(200), ramp(200, c.first_heard + 100)) << "no second trim";
        release_delay_line();
        opened = false;
    }
    use_flow_clock(nullptr);
}

// A new line starts both its sides afresh, whatever the last line left
// asked of them: the first frames captured come out as they went in, read
// directly, with no start to trim or wait for and no make-up under way.
TEST_F(DelayLine, ANewLineForgetsWhatTheLastOneWasAsked)
{
    use_flow_clock(frozen_clock);
    struct {
        const char* what;
        void (*ask)();
    } cases[] = {
        {"a start waiting for its latency", [] { trim_to_delay_at_next_read(true); }},
        {"reading through the resampler", [] { read_output_resampled(1.001); }},
        {"a make-up as the input returns", [] { make_up_at_first_block(100.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frozen_seconds = 100.0;
        open(0.01);
        c.ask();
        release_delay_line();
        open(0.01);
        EXPECT_FALSE(making_up_the_line());
        EXPECT_FALSE(output_resampled());
        capture(ramp(1000));  // more than the delay, which a start would trim
        EXPECT_EQ(play(1000), ramp(1000));
        release_delay_line();
        opened = false;
    }
    use_flow_clock(nullptr);
}

// Where the sound server's timing reports move in steps of its quantum, a
// capture block timed by a late report says its frames are younger than
// they are, and the start would keep them too long: the newest frame is
// timed by the capture's steadiest lead over the last second instead. Not
// from a stream's first 0.3 s, not across a block that came untimed (the
// input away, or the stream new), and not when the steadiest lead is
// further off than a quantum. Here 10 ms blocks come on time for `seconds`,
// and then one `late` (3 ms, or 60 ms, beyond any quantum).
TEST(LineFlow, TheNewestCaptureIsTimedByItsSteadiestLeadWhereAsked)
{
    struct {
        const char* what;
        bool asked;
        double seconds;
        bool untimed_before;
        double late;
        double expected_late;
    } cases[] = {
        {"coarse report", true, 0.5, false, 0.003, 0.0},
        {"not asked", false, 0.5, false, 0.003, 0.003},
        {"the stream's first moments", true, 0.2, false, 0.003, 0.003},
        {"after an untimed block", true, 0.5, true, 0.003, 0.003},
        {"beyond a quantum", true, 0.5, false, 0.060, 0.060},
    };
    for (const auto& c : cases) {
        reset_line_flow();
        take_capture_time_from_steadiest(c.asked);
        const int blocks = static_cast<int>(std::lround(c.seconds / 0.01));
        double at = 100.0;
        for (int block = 0; block < blocks; ++block, at += 0.01)
            note_written_at(480, at);
        if (c.untimed_before)
            note_written(0);
        note_written_at(480, at + c.late);
        double frames = 0.0, newest_at = 0.0;
        ASSERT_TRUE(written_so_far(&frames, &newest_at)) << c.what;
        EXPECT_EQ(frames, 480.0 * (blocks + 1)) << c.what;
        EXPECT_NEAR(newest_at, at + c.expected_late, 1e-9) << c.what;
    }
    take_capture_time_from_steadiest(false);
    reset_line_flow();
}

// With long blocks the line swings by blocks just after the start: 200 ms
// capture blocks against 125 ms reads find the line, at the third read, 150 ms
// fuller than the first read left it. That is no stall of the output, and
// nothing may be dropped for it (it cost a 2.5 s delay 150 to 200 ms).
TEST_F(DelayLine, LongBlocksJustAfterTheStartAreNoStall)
{
    use_flow_clock(frozen_clock);
    const ma_uint32 capture_block = 9600, read_block = 6000;
    open(1.0, 0.2);
    frozen_seconds = 100.0;
    capture(ramp(48000));
    trim_to_delay_at_next_read(false);
    std::vector<float> heard = play(read_block);
    size_t captured = 48000;
    for (int block = 0; block < 2; block++) {
        capture(ramp(capture_block, captured));
        captured += capture_block;
        frozen_seconds += 0.125;
        const std::vector<float> more = play(read_block);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    const size_t first_heard = static_cast<size_t>(std::llround(heard[0] * 1e6));
    EXPECT_EQ(heard, ramp(3 * read_block, first_heard));
    use_flow_clock(nullptr);
}

// While the output waits for the devices' latency, the capture goes on, and
// may bring two 200 ms blocks between two of the output's blocks: the line
// must have room for them whatever it held, or the newest captured frames
// are cut out (a 2.5 s delay started 50 ms long, then jumped back at the
// cut).
TEST_F(DelayLine, WaitingForTheLatencyLeavesRoomForTwoLongBlocks)
{
    use_flow_clock(frozen_clock);
    const ma_uint32 capture_block = 9600, read_block = 6000;
    open(2.5, 0.2);
    frozen_seconds = 100.0;
    size_t captured = 135000;  // the delay and more: the capture went on after the tick saw it full
    capture(ramp(captured));
    trim_to_delay_at_next_read(true);
    play(read_block);  // waits for the latency
    for (int block = 0; block < 2; block++) {
        capture(ramp(capture_block, captured));
        captured += capture_block;
    }
    take_off_at_start(0.5);
    std::vector<float> heard;
    while (delay_line_stored_frames() > 0) {
        const std::vector<float> more = play(read_block);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    const size_t first_heard = static_cast<size_t>(std::llround(heard[0] * 1e6));
    heard.resize(2 * (captured - first_heard));
    EXPECT_EQ(heard, ramp(captured - first_heard, first_heard));
    use_flow_clock(nullptr);
}

// The same rule holds on the way in and on the way out, for blocks short
// enough to be taken a frame at a time and long enough to be taken many
// frames at once (a block repeated does not change its peaks).
TEST_F(DelayLine, PeakRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        const char* what;
        float start;
        std::vector<float> block;  // interleaved left, right
        float left, right;
    } cases[] = {
        {"absolute values", 0.0f, {0.5f, -0.7f, -0.2f, 0.1f}, 0.5f, 0.7f},
        {"NaN changes nothing", 0.25f, {nan, nan}, 0.25f, 0.25f},
        {"NaN among samples", 0.0f, {nan, 0.3f, -0.6f, nan}, 0.6f, 0.3f},
        {"-0.0 counts as 0", -0.1f, {-0.0f, -0.0f}, 0.0f, 0.0f},
        {"smaller values leave a peak", 0.8f, {0.1f, 0.2f}, 0.8f, 0.8f},
        {"above full scale", 0.0f, {1.5f, 0.0f}, 1.5f, 0.0f},
        {"no frames", -0.4f, {}, -0.4f, -0.4f},
    };
    for (const auto& c : cases) {
        for (int repeats : {1, 9, 21}) {
            SCOPED_TRACE(std::string(c.what) + ", repeated " + std::to_string(repeats));
            std::vector<float> block;
            for (int r = 0; r < repeats; ++r)
                block.insert(block.end(), c.block.begin(), c.block.end());
            open(1.0);
            input_peak[0] = input_peak[1] = c.start;
            output_peak[0] = output_peak[1] = c.start;
            capture(block);
            play(static_cast<ma_uint32>(block.size() / 2));
            EXPECT_EQ(input_peak[0].load(), c.left);
            EXPECT_EQ(input_peak[1].load(), c.right);
            EXPECT_EQ(output_peak[0].load(), c.left);
            EXPECT_EQ(output_peak[1].load(), c.right);
            TearDown();
            opened = false;
        }
    }
}

TEST(Meters, ShowThePeaksThenLowerThemWithoutABound)
{
    input_peak[0] = 1.0f;
    input_peak[1] = 0.5f;
    output_peak[0] = 0.25f;
    output_peak[1] = 1.5f;

    update_meters();
    EXPECT_EQ(view.input_levels[0], 1.0f);
    EXPECT_EQ(view.input_levels[1], 0.5f);
    EXPECT_EQ(view.output_levels[0], 0.25f);
    EXPECT_EQ(view.output_levels[1], 1.5f);
    EXPECT_FLOAT_EQ(input_peak[0], 0.95f);

    for (int tick = 1; tick < 40; ++tick)
        update_meters();
    EXPECT_NEAR(input_peak[0], -1.0f, 1e-5);  // 40 ticks of 0.05, no floor
    EXPECT_LE(view.input_levels[0], 0.0f);  // shown empty

    // The fall is by the time between steps: a second falls 5 at any rate,
    // and a step held up falls no further than a tenth of a second would.
    struct {
        double step_seconds;
        int steps;
        float fallen;
    } rates[] = {{1.0 / 30.0, 30, 5.0f}, {0.01, 100, 5.0f}, {2.0, 1, 0.5f}};
    for (const auto& rate : rates) {
        input_peak[0] = 0.0f;
        for (int step = 0; step < rate.steps; ++step)
            update_meters(rate.step_seconds);
        EXPECT_NEAR(input_peak[0], -rate.fallen, 1e-4) << rate.step_seconds;
    }

    clear_input_meters(nullptr);
    clear_output_meters(nullptr);
    for (float level : {view.input_levels[0], view.input_levels[1], view.output_levels[0],
                        view.output_levels[1]})
        EXPECT_EQ(level, 0.0f);
}

// Long blocks (a fifth of a second for long delays) come a few ticks apart.
// A meter holds what a block brought for as long as blocks last, as long as
// they keep coming within reach of it, so a steady level shows steady; when
// they stop, or bring less, it falls as before once the hold is over.
TEST_F(DelayLine, AMeterHoldsALevelWhileLongBlocksKeepComing)
{
    open(10.0);
    const double tick = 1.0 / 30.0;
    hold_meters_for(0.2, 0.2);  // held for 0.3 s
    zero_peaks();
    auto block_at = [](float level) { return std::vector<float>(2 * 9600, level); };
    // A steady level, the same level a hair lower, and one lower still, which
    // the meter reaches once the hold is over and it has fallen there.
    struct {
        const char* what;
        float level;
        int ticks_to_reach;
    } steady[] = {{"a level", 0.5f, 0}, {"within reach", 0.495f, 0}, {"lower", 0.3f, 12}};
    for (const auto& c : steady) {
        SCOPED_TRACE(c.what);
        for (int t = 0; t < 60; ++t) {
            if (t % 6 == 0)
                capture(block_at(c.level));
            update_meters(tick);
            if (t >= c.ticks_to_reach)
                EXPECT_NEAR(view.input_levels[0], c.level < 0.49f ? c.level : 0.5f, 1e-6) << t;
        }
    }
    // The blocks stop after one more: held for 0.3 s, then down by 5 a second.
    capture(block_at(0.3f));
    for (int t = 0; t < 9; ++t)
        update_meters(tick);
    EXPECT_NEAR(view.input_levels[0], 0.3f, 1e-6);
    for (int t = 9; t < 12; ++t)
        update_meters(tick);
    EXPECT_NEAR(view.input_levels[0], 0.3 - 5.0 * (11 * tick - 0.3), 1e-4);
    hold_meters_for(0.0, 0.0);
}

}  // namespace

// The window sleeps while no meter can fall: it asks how long the holds
// still stand. Nothing shown has nothing to fall; a block renews its pair's
// hold; a hold that ran out leaves a meter falling now.
TEST_F(DelayLine, TellsHowLongTheMetersStandStill)
{
    open(10.0);
    const double tick = 1.0 / 30.0;
    hold_meters_for(0.2, 0.2);  // held for 0.3 s
    zero_peaks();
    update_meters(tick);
    EXPECT_GT(seconds_until_a_meter_falls(), 3600.0);

    capture(std::vector<float>(2 * 9600, 0.5f));
    update_meters(tick);
    EXPECT_NEAR(seconds_until_a_meter_falls(), 0.3 - tick, 1e-9);
    for (int t = 0; t < 5; ++t)
        update_meters(tick);
    EXPECT_NEAR(seconds_until_a_meter_falls(), 0.3 - 6 * tick, 1e-9);
    for (int t = 0; t < 5; ++t)
        update_meters(tick);
    EXPECT_EQ(seconds_until_a_meter_falls(), 0.0);
    EXPECT_LT(view.input_levels[0], 0.5f);  // falling
    hold_meters_for(0.0, 0.0);
}

// Reading through the resampler at a ratio of 1 carries on from direct
// reading where it left off, with no step: the resampler's filter starts out
// holding what was played last.
TEST_F(DelayLine, ResamplingTakesOverWithoutAStep)
{
    open(1.0);
    std::vector<float> tone(2 * 20000);
    for (size_t f = 0; f < 20000; ++f)
        tone[2 * f] = tone[2 * f + 1] = static_cast<float>(0.5 * std::sin(f * 0.05));
    capture(tone);
    auto direct = play(5000);
    read_output_resampled(1.0);
    auto resampled = play(5000);
    for (size_t f = 0; f < 5000; f += 250)
        ASSERT_NEAR(resampled[2 * f], tone[2 * (5000 + f)], 1e-4) << "frame " << f;
    EXPECT_NEAR(resampled[0], tone[2 * 5000], 1e-4);
}

// Read through the resampler, a tone comes out as the same tone read at the
// new rate, up to 20 kHz and at the largest ratio the keeper asks for: an
// image of the tone lands next to it, so a filter that lets images through
// shows as a wrong sample, not as a sound elsewhere. -90 dB of the tone,
// which the filter beats by some 15 dB.
TEST_F(DelayLine, ResamplingKeepsTonesCleanUpTo20kHz)
{
    const double amplitude = 0.5;
    const double largest_error = amplitude * std::pow(10.0, -90.0 / 20.0);
    const double two_pi = 6.283185307179586;
    const ma_uint32 played_first = 3000, resampled_frames = 20000;
    for (double hertz : {100.0, 1000.0, 10000.0, 18000.0, 20000.0}) {
        for (double input_per_output : {1.005, 1.0001, 0.9999, 0.995}) {
            open(1.0);
            std::vector<float> tone(2 * 30000);
            const double step = two_pi * hertz / stream_sample_rate;
            for (size_t f = 0; f < 30000; ++f) {
                tone[2 * f] = static_cast<float>(amplitude * std::sin(step * f));
                tone[2 * f + 1] = static_cast<float>(amplitude * std::cos(step * f));
            }
            capture(tone);
            play(played_first);
            read_output_resampled(1.0 / input_per_output);
            const auto out = play(resampled_frames);
            double worst = 0.0;
            for (ma_uint32 f = 0; f < resampled_frames; ++f) {
                const double at = step * (played_first + f * input_per_output);
                worst = std::max({worst, std::fabs(out[2 * f] - amplitude * std::sin(at)),
                                  std::fabs(out[2 * f + 1] - amplitude * std::cos(at))});
            }
            EXPECT_LT(worst, largest_error) << hertz << " Hz, " << input_per_output;
            release_delay_line();
            opened = false;
        }
    }
}
