// The playback side's time-stretcher: a tone played slower or faster keeps
// its pitch and level, takes from its source as much as its tempo says,
// changes tempo without a click, and, once created, allocates nothing.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "audio/time_stretch.h"
#include "tests/counted_allocations.h"
#include "tests/engine/tone_measure.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double tone_hz = 997.0;
constexpr float amplitude = 0.25f;

// A source that gives a steady tone on both channels for as long as asked,
// counting the frames it gave.
struct tone_source {
    double given = 0.0;
    static ma_uint32 give(void* context, float* into, ma_uint32 frames)
    {
        auto* tone = static_cast<tone_source*>(context);
        for (ma_uint32 i = 0; i < frames; ++i) {
            const float s = amplitude * static_cast<float>(std::sin(2.0 * pi * tone_hz * (tone->given + i) /
                                                                    stream_sample_rate));
            into[2 * i] = into[2 * i + 1] = s;
        }
        tone->given += frames;
        return frames;
    }
};

using tone_measure::frequency;
using tone_measure::rms;

// The largest step from `from` to the end, against the tone's own.
double largest_step(const std::vector<float>& s, size_t from)
{
    return tone_measure::largest_step(s, from, s.size() / 2, tone_hz, amplitude);
}

class TimeStretch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(create_time_stretch(&stretch)); }
    void TearDown() override { free_time_stretch(&stretch); }

    // Reads `seconds` of output in blocks that cycle through `block_sizes`,
    // calling `before_block` with the block's number first.
    template <typename before>
    std::vector<float> play(double seconds, const std::vector<ma_uint32>& block_sizes, before before_block)
    {
        const size_t wanted = static_cast<size_t>(seconds * stream_sample_rate);
        std::vector<float> out;
        out.reserve((wanted + largest_stretch_read) * stream_channels);
        std::vector<float> block(largest_stretch_read * stream_channels);
        for (size_t number = 0; out.size() / stream_channels < wanted; ++number) {
            before_block(number);
            const ma_uint32 asked = block_sizes[number % block_sizes.size()];
            const ma_uint32 got = read_stretched(&stretch, block.data(), asked, tone_source::give, &source);
            EXPECT_EQ(got, asked) << "an endless source always fills the read";
            out.insert(out.end(), block.begin(), block.begin() + got * stream_channels);
        }
        return out;
    }

    time_stretch stretch;
    tone_source source;
};

// The stretch settles within its first tenth of a second; the figures are
// taken from half a second in.
constexpr size_t judged_from = stream_sample_rate / 2;

struct steady_case {
    double tempo;
    std::vector<ma_uint32> blocks;
};

void PrintTo(const steady_case& c, std::ostream* os)
{
    *os << "tempo " << c.tempo << " in blocks of";
    for (ma_uint32 block : c.blocks)
        *os << " " << block;
}

class SteadyTempo : public TimeStretch, public ::testing::WithParamInterface<steady_case> {};

TEST_P(SteadyTempo, KeepsThePitchAndLevelAndTakesAsMuchAsItsTempoSays)
{
    const steady_case& c = GetParam();
    set_stretch_tempo(&stretch, c.tempo);
    const std::vector<float> out = play(10.0, c.blocks, [](size_t) {});
    const size_t frames = out.size() / stream_channels;
    for (size_t from = judged_from; from + stream_sample_rate / 2 <= frames; from += stream_sample_rate / 2) {
        EXPECT_NEAR(frequency(out, from, stream_sample_rate / 2), tone_hz, tone_hz * 0.001)
            << "tempo " << c.tempo << ", half second from frame " << from;
        EXPECT_NEAR(rms(out, from, stream_sample_rate / 2), amplitude / std::sqrt(2.0), 0.01)
            << "tempo " << c.tempo << ", from frame " << from;
    }
    EXPECT_LT(largest_step(out, judged_from), 1.5) << "tempo " << c.tempo;
    // What it took and still holds against what it played: its tempo.
    const double taken = source.given - stretch_held_frames(&stretch);
    EXPECT_NEAR(taken / frames, c.tempo, 0.005 * c.tempo) << "tempo " << c.tempo;
}

INSTANTIATE_TEST_SUITE_P(Tempos, SteadyTempo,
                         ::testing::Values(steady_case{0.95, {480}}, steady_case{1.05, {480}},
                                           steady_case{0.8, {1, 37, 480, 1200}},
                                           steady_case{1.25, {4096, 13, 960}}, steady_case{1.0, {441}}),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "Tempo%03d", static_cast<int>(info.param.tempo * 100 + 0.5));
                             return std::string(name);
                         });

TEST_F(TimeStretch, ChangesTempoWithoutAClick)
{
    // Every tenth of a second another tempo, between 5 % slower and faster.
    const double tempos[] = {1.0, 1.05, 0.95, 1.02, 0.97, 1.05, 1.0};
    const std::vector<float> out = play(7.0, {480}, [&](size_t block) {
        if (block % 10 == 0)
            set_stretch_tempo(&stretch, tempos[(block / 10) % 7]);
    });
    EXPECT_LT(largest_step(out, judged_from), 1.5);
    const size_t frames = out.size() / stream_channels;
    for (size_t from = judged_from; from + stream_sample_rate / 2 <= frames; from += stream_sample_rate / 2)
        EXPECT_NEAR(frequency(out, from, stream_sample_rate / 2), tone_hz, tone_hz * 0.005) << "from frame " << from;
}

TEST_F(TimeStretch, TempoOutsideWhatItWasPrimedForIsClamped)
{
    set_stretch_tempo(&stretch, 3.0);
    EXPECT_EQ(stretch.tempo, fastest_stretch_tempo);
    set_stretch_tempo(&stretch, 0.1);
    EXPECT_EQ(stretch.tempo, slowest_stretch_tempo);
}

TEST_F(TimeStretch, AShortSourceGivesShortReads)
{
    struct ending {
        ma_uint32 left = 1000;
        static ma_uint32 give(void* context, float* into, ma_uint32 frames)
        {
            auto* source = static_cast<ending*>(context);
            const ma_uint32 given = std::min(frames, source->left);
            std::fill(into, into + given * stream_channels, 0.1f);
            source->left -= given;
            return given;
        }
    } short_source;
    std::vector<float> out(largest_stretch_read * stream_channels);
    EXPECT_LT(read_stretched(&stretch, out.data(), 4096, ending::give, &short_source), 1000u);
    EXPECT_EQ(short_source.left, 0u);
}

#if COUNTS_ALLOCATIONS
TEST_F(TimeStretch, AllocatesNothingOnceCreated)
{
    // Every primed tempo's extremes and blocks of every size, as the
    // playback thread would ask.
    const double tempos[] = {slowest_stretch_tempo, 1.0, fastest_stretch_tempo, 0.95, 1.05};
    play(20.0, {1, 37, 480, 1200, largest_stretch_read, 4096}, [&](size_t block) {
        counting_allocations = true;  // from the first block on: the output's own storage is had before
        if (block % 7 == 0)
            set_stretch_tempo(&stretch, tempos[(block / 7) % 5]);
    });
    clear_time_stretch(&stretch);
    counting_allocations = false;
    EXPECT_EQ(allocations_counted.load(), 0);
}
#endif

}  // namespace
