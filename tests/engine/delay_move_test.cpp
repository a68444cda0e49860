// The heard delay's move, simulated on one clock in virtual time: the
// capture and playback callbacks run block by block with no device, the
// delay keeper steps as the window's tick would. The left channel carries a
// steady tone; the right a slow ramp that numbers every input frame, so the
// output tells exactly which input frame it plays and the heard delay shows
// at every frame. The delay moves 4 s -> 6 s and back at 5 %.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture_writer.h"
#include "audio/delay_keeper.h"
#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/line_flow.h"
#include "audio/line_sides.h"
#include "audio/playback_reader.h"
#include "recording_view.h"
#include "tests/engine/tone_measure.h"

namespace {

double virtual_now = 0.0;
double virtual_clock()
{
    return virtual_now;
}

constexpr double tone_hz = 997.0;
constexpr double amplitude = 0.25;
// The ramp goes round every 2^19 frames (nearly 11 s), from -0.25 to 0.25:
// a float holds its steps of about 1e-6 to a few hundredths of a frame.
constexpr std::uint64_t ramp_period = 1u << 19;
constexpr double ramp_height = 0.5;

float tone_at(std::uint64_t frame)
{
    return static_cast<float>(amplitude * std::sin(2.0 * tone_measure::pi * tone_hz *
                                                   static_cast<double>(frame) / stream_sample_rate));
}
float ramp_at(std::uint64_t frame)
{
    return static_cast<float>(ramp_height * (static_cast<double>(frame % ramp_period) / ramp_period - 0.5));
}
// The input frame a ramp value stands for, the one of its period nearest
// `expected`.
double frame_from_ramp(float value, double expected)
{
    const double in_period = (value / ramp_height + 0.5) * ramp_period;
    return in_period + ramp_period * std::round((expected - in_period) / ramp_period);
}

constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
bool known(double delay)
{
    return !std::isnan(delay);
}
bool near_the_ramps_fall(double frame)
{
    const double in_period = std::fmod(frame, static_cast<double>(ramp_period));
    return in_period < 2000.0 || in_period > ramp_period - 2000.0;
}

constexpr double keeper_step_seconds = 1.0 / 30.0;
constexpr double playback_lead_seconds = 0.02;

struct block_sizes {
    std::uint32_t capture;
    std::uint32_t playback;
};

void PrintTo(const block_sizes& b, std::ostream* os)
{
    *os << "capture blocks of " << b.capture << ", playback blocks of " << b.playback;
}

// The output as heard: every frame's samples and the heard delay it shows,
// in seconds.
struct heard {
    std::vector<float> out;  // interleaved
    std::vector<double> delay;
    std::vector<double> input_frame;
};

// The output's clock is virtual time; the input's runs `input_ppm` faster
// (one clock when 0). A move is asked at each of `moves`' times.
class Clocks {
public:
    explicit Clocks(block_sizes sizes, double input_ppm = 0.0)
        : sizes(sizes), input_rate(stream_sample_rate * (1.0 + input_ppm * 1e-6))
    {
    }

    struct move {
        double at;
        double to_seconds;
    };

    heard run(double seconds, const std::vector<move>& moves)
    {
        double next_capture = static_cast<double>(sizes.capture) / input_rate;
        double next_step = keeper_step_seconds;
        size_t next_move = 0;
        while (virtual_now < seconds) {
            const double next_playback = playing ? next_playback_at : 1e300;
            if (next_capture <= next_playback && next_capture <= next_step) {
                virtual_now = next_capture;
                capture_block();
                next_capture = static_cast<double>(captured + sizes.capture) / input_rate;
            } else if (next_playback <= next_step) {
                virtual_now = next_playback;
                playback_block();
            } else {
                virtual_now = next_step;
                if (next_move < moves.size() && virtual_now >= moves[next_move].at) {
                    EXPECT_TRUE(move_delay_to(moves[next_move].to_seconds));
                    asked_at.push_back(frames_heard());
                    ++next_move;
                }
                tick();
                next_step += keeper_step_seconds;
            }
        }
        forget_delays_near_silence();
        return result;
    }

    // The capture device goes away for a while: its clock runs on, but no
    // block arrives; when it is back, the line is made up as the window does.
    void lose_input(double from, double to)
    {
        outage_from = from;
        outage_to = to;
    }

    // Where in the output each move was asked, in output frames.
    std::vector<size_t> asked_at;

private:
    size_t frames_heard() const { return result.delay.size(); }

    // The stretcher overlaps its pieces by some milliseconds: where one of
    // them is silence, the ramp comes out scaled, and no position shows.
    void forget_delays_near_silence()
    {
        const size_t reach = stream_sample_rate / 20;
        const size_t frames = result.delay.size();
        size_t marked_up_to = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (result.out[2 * i] != 0.0f || result.out[2 * i + 1] != 0.0f)
                continue;
            for (size_t j = std::max(i > reach ? i - reach : 0, marked_up_to); j < std::min(i + reach, frames); ++j)
                result.delay[j] = unknown;
            marked_up_to = std::min(i + reach, frames);
        }
    }

    void capture_block()
    {
        if (virtual_now >= outage_from && virtual_now < outage_to) {
            captured += sizes.capture;
            input_away = true;
            return;
        }
        if (input_away) {
            double reference = 0.0;
            if (delay_reference(&reference))
                make_up_at_first_block(reference);
            input_away = false;
        }
        std::vector<float> block(2 * sizes.capture);
        for (std::uint32_t f = 0; f < sizes.capture; ++f) {
            block[2 * f] = tone_at(captured + f);
            block[2 * f + 1] = ramp_at(captured + f);
        }
        capture_data(nullptr, nullptr, block.data(), sizes.capture);
        captured += sizes.capture;
    }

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
        if (input_away)
            write_silence_for_absent_input();
        else
            keep_delay();
        if (output_resampled())
            ++result_resampled_ticks;
    }

    void playback_block()
    {
        std::vector<float> block(2 * sizes.playback, 0.0f);
        playback_data(nullptr, block.data(), nullptr, sizes.playback);
        for (std::uint32_t f = 0; f < sizes.playback; ++f) {
            const std::uint64_t out = played + f;
            const float left = block[2 * f], right = block[2 * f + 1];
            if (last_delay < 0.0 && left == 0.0f && right == 0.0f)
                continue;  // the start's silence
            // The heard delay moves slowly: the input frame is near where the
            // last one shown puts it.
            const double expected =
                (static_cast<double>(out) / stream_sample_rate - (last_delay < 0.0 ? 4.0 : last_delay)) * input_rate;
            const double input = frame_from_ramp(right, expected);
            result.out.push_back(left);
            result.out.push_back(right);
            result.input_frame.push_back(input);
            // No position shows in silence (what stood in for a lost input),
            // nor where the ramp falls back: the stretcher's overlaps and the
            // resampler's filter mix its two ends there.
            if ((left == 0.0f && right == 0.0f) || near_the_ramps_fall(expected)) {
                result.delay.push_back(unknown);
                continue;
            }
            last_delay = static_cast<double>(out) / stream_sample_rate - input / input_rate;
            result.delay.push_back(last_delay);
        }
        played += sizes.playback;
        next_playback_at = static_cast<double>(played) / stream_sample_rate - playback_lead_seconds;
    }

    const block_sizes sizes;
    const double input_rate;
    std::uint64_t captured = 0;
    bool playing = false;
    std::uint64_t played = 0;
    double next_playback_at = 0.0;
    double last_delay = -1.0;
    double outage_from = 1e300, outage_to = 1e300;
    bool input_away = false;
    heard result;

public:
    long result_resampled_ticks = 0;
};

class DelayMove : public ::testing::TestWithParam<block_sizes> {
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
};

constexpr size_t half_second = stream_sample_rate / 2;
constexpr double two_ms = 0.002;

// The mean heard delay over each quarter of a second from `from` to `to`.
std::vector<double> quarter_second_delays(const heard& h, size_t from, size_t to)
{
    std::vector<double> means;
    const size_t quarter = stream_sample_rate / 4;
    for (size_t start = from; start + quarter <= to; start += quarter) {
        double sum = 0.0;
        size_t count = 0;
        for (size_t i = start; i < start + quarter; ++i)
            if (known(h.delay[i])) {
                sum += h.delay[i];
                ++count;
            }
        if (count > 0)
            means.push_back(sum / count);
    }
    return means;
}

// The first frame from `from` on from which the heard delay, where it shows,
// stays within 2 ms of `target` up to `to`; `to` when it never does.
size_t arrival(const heard& h, size_t from, size_t to, double target)
{
    size_t arrived = to;
    for (size_t i = to; i-- > from;) {
        if (known(h.delay[i]) && std::fabs(h.delay[i] - target) > two_ms)
            break;
        arrived = i;
    }
    return arrived;
}

// Frames from `from` to `to` that are not the input frame after the one
// before, or whose tone is not the input's own sample.
long frames_off_the_input(const heard& h, size_t from, size_t to)
{
    long off = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const double input = h.input_frame[i];
        if (input != h.input_frame[i - 1] + 1.0 || h.out[2 * i] != tone_at(static_cast<std::uint64_t>(input)))
            ++off;
    }
    return off;
}

// The longest run of frames whose tone stands below a tenth of its
// amplitude: a tone crosses zero within a sample or two.
size_t longest_quiet_run(const heard& h, size_t from, size_t to)
{
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to; ++i) {
        run = std::fabs(h.out[2 * i]) < 0.1 * amplitude ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The heard delay last shown before frame `before`.
double last_known(const heard& h, size_t before)
{
    while (before-- > 0)
        if (known(h.delay[before]))
            return h.delay[before];
    return unknown;
}

// One leg of the journey: from frame `asked` (where the move was asked) to
// `end`, the heard delay moves from `from_seconds` to `to_seconds`.
void expect_moved(const heard& h, size_t asked, size_t end, double from_seconds, double to_seconds)
{
    const double direction = to_seconds > from_seconds ? 1.0 : -1.0;
    const size_t arrived = arrival(h, asked, end, to_seconds);
    ASSERT_LT(arrived, end) << "the delay never settled within 2 ms of " << to_seconds << " s";

    // It moves at 5 % (within a quarter of that): 2 s of delay in 40 s.
    const double seconds_taken = static_cast<double>(arrived - asked) / stream_sample_rate;
    const double rate = std::fabs(to_seconds - from_seconds) / seconds_taken;
    EXPECT_NEAR(rate, 0.05, 0.05 * 0.25) << "from " << from_seconds << " s to " << to_seconds << " s";

    // Never turning back: each quarter second's mean is no further from the
    // target than the last one's (within a tenth of a millisecond).
    const std::vector<double> means = quarter_second_delays(h, asked, arrived);
    for (size_t q = 1; q < means.size(); ++q)
        EXPECT_GE(direction * (means[q] - means[q - 1]), -0.0001)
            << "turned back at " << q / 4.0 << " s into the move";

    // The tone's pitch is kept, half a second at a time.
    for (size_t from = asked; from + half_second <= arrived + half_second; from += half_second)
        EXPECT_NEAR(tone_measure::frequency(h.out, from, half_second), tone_hz, tone_hz * 0.005)
            << "at " << static_cast<double>(from - asked) / stream_sample_rate << " s into the move";

    // No gap, no click, into the move, through it and out of it.
    EXPECT_LE(longest_quiet_run(h, asked - half_second, arrived + half_second), stream_sample_rate * 15 / 1000);
    EXPECT_LE(tone_measure::largest_step(h.out, asked - half_second, arrived + half_second, tone_hz, amplitude),
              3.0);

    // Once there, the output is the input, sample for sample.
    EXPECT_EQ(frames_off_the_input(h, arrived + stream_sample_rate / 10, end), 0);
}

TEST_P(DelayMove, MovesUpAndBackAtItsRatePitchKept)
{
    ASSERT_EQ(create_delay_line(4.0, 0.0, 6.5), MA_SUCCESS);
    reset_delay_keeper();
    set_move_rate_percent(5.0);
    Clocks clock(GetParam());
    const heard h = clock.run(125.0, {{12.0, 6.0}, {70.0, 4.0}});
    ASSERT_EQ(clock.asked_at.size(), 2u);
    const size_t up = clock.asked_at[0], down = clock.asked_at[1];

    // Before the move: the delay set, sample for sample.
    const double before = last_known(h, up);
    EXPECT_NEAR(before, 4.0, 0.025) << "the output device's lead comes on top of the delay";
    EXPECT_EQ(frames_off_the_input(h, up - 4 * stream_sample_rate, up), 0);
    for (size_t i = up - 4 * stream_sample_rate; i < up; ++i)
        if (known(h.delay[i]))
            ASSERT_NEAR(h.delay[i], before, 1e-6);

    const double lead = before - 4.0;
    expect_moved(h, up, down, 4.0 + lead, 6.0 + lead);
    expect_moved(h, down, h.delay.size(), 6.0 + lead, 4.0 + lead);

    // The keeper followed the move on one clock: it never resampled, and
    // holds the line at the delay arrived at.
    EXPECT_EQ(clock.result_resampled_ticks, 0);
    EXPECT_TRUE(delay_settled());
    EXPECT_FALSE(heard_delay_moving());
    EXPECT_NEAR(static_cast<double>(delay_line_capacity()), 4.0 * stream_sample_rate, two_ms * stream_sample_rate);
    EXPECT_NEAR(heard_delay_seconds(), 4.0, two_ms);
    EXPECT_TRUE(take_alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DelayMove,
                         ::testing::Values(block_sizes{480, 480}, block_sizes{441, 1024}, block_sizes{2048, 37}));

// Clocks 300 ppm apart: the keeper corrects the drift through the
// resampler before the move, the move's tempo carries the correction, and
// after it the keeper holds the delay arrived at.
TEST(DelayMoveTwoClocks, TheKeeperHoldsTheDelayArrivedAt)
{
    virtual_now = 0.0;
    use_flow_clock(virtual_clock);
    ASSERT_EQ(create_delay_line(4.0, 0.0, 6.5), MA_SUCCESS);
    reset_delay_keeper();
    set_move_rate_percent(5.0);
    Clocks clock({480, 480}, 300.0);
    const heard h = clock.run(150.0, {{30.0, 6.0}});
    ASSERT_EQ(clock.asked_at.size(), 1u);
    const size_t up = clock.asked_at[0];
    EXPECT_GT(clock.result_resampled_ticks, 0);

    // Held before the move, moved at its rate, held after it.
    const double before = last_known(h, up);
    for (size_t i = up - 10 * stream_sample_rate; i < up; i += stream_sample_rate / 10)
        if (known(h.delay[i]))
            ASSERT_NEAR(h.delay[i], before, two_ms) << static_cast<double>(up - i) / stream_sample_rate << " s before";
    const double after = before + 2.0;
    const size_t arrived = arrival(h, up, h.delay.size(), after);
    ASSERT_LT(arrived, h.delay.size()) << "the delay never settled within 2 ms of " << after << " s";
    EXPECT_NEAR(2.0 / (static_cast<double>(arrived - up) / stream_sample_rate), 0.05, 0.05 * 0.25);
    for (size_t from = up; from + half_second <= h.delay.size(); from += half_second)
        EXPECT_NEAR(tone_measure::frequency(h.out, from, half_second), tone_hz, tone_hz * 0.005)
            << "at " << static_cast<double>(from - up) / stream_sample_rate << " s after the move was asked";
    EXPECT_FALSE(heard_delay_moving());
    EXPECT_TRUE(take_alerts().empty());
    release_delay_line();
    use_flow_clock(nullptr);
}

// The input goes away for a second in the middle of a move and comes back:
// the move goes on meanwhile, and the line is made up to where it has taken
// the delay, so the delay heard after the gap goes on from there.
TEST(DelayMoveOutage, TheMoveGoesOnThroughALostInput)
{
    virtual_now = 0.0;
    use_flow_clock(virtual_clock);
    ASSERT_EQ(create_delay_line(4.0, 0.0, 6.5), MA_SUCCESS);
    reset_delay_keeper();
    set_move_rate_percent(5.0);
    Clocks clock({480, 480});
    clock.lose_input(20.0, 21.0);
    const heard h = clock.run(80.0, {{12.0, 6.0}});
    ASSERT_EQ(clock.asked_at.size(), 1u);
    const size_t up = clock.asked_at[0];
    const double before = last_known(h, up);
    const size_t arrived = arrival(h, up, h.delay.size(), before + 2.0);
    ASSERT_LT(arrived, h.delay.size()) << "the delay never settled within 2 ms of " << before + 2.0 << " s";
    EXPECT_NEAR(2.0 / (static_cast<double>(arrived - up) / stream_sample_rate), 0.05, 0.05 * 0.25);
    const std::vector<double> means = quarter_second_delays(h, up, arrived);
    for (size_t q = 1; q < means.size(); ++q)
        EXPECT_GE(means[q] - means[q - 1], -0.0001) << "turned back at the " << q << "th quarter second shown";
    EXPECT_TRUE(take_alerts().empty());
    release_delay_line();
    use_flow_clock(nullptr);
}

// The line's storage is made once, at Play: a raise beyond the room it was
// made with is refused, and so is a delay outside the ones the line takes;
// nothing changes either way.
TEST(DelayMoveTarget, RefusedBeyondTheLinesRoom)
{
    ASSERT_EQ(create_delay_line(4.0, 0.0, 6.5), MA_SUCCESS);
    for (double refused : {6.6, 3241.0, 0.0005, -1.0, std::nan("")}) {
        EXPECT_FALSE(move_delay_to(refused)) << refused << " s";
        EXPECT_FALSE(heard_delay_moving()) << "after " << refused << " s was refused";
    }
    EXPECT_NEAR(heard_delay_seconds(), 4.0, 1e-9);
    EXPECT_TRUE(move_delay_to(6.5));
    EXPECT_TRUE(heard_delay_moving());
    release_delay_line();

    ASSERT_EQ(create_delay_line(4.0), MA_SUCCESS);
    EXPECT_FALSE(heard_delay_moving()) << "a new line starts with no move";
    EXPECT_FALSE(move_delay_to(4.5)) << "a line made with no room beyond its delay";
    EXPECT_TRUE(move_delay_to(3.0));
    release_delay_line();
}

}  // namespace
