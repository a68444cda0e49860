#include "audio/resampled_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/line_flow.h"
#include "audio/resampler_feed.h"

// The output frame at a position between two input frames is the input
// filtered by a windowed sinc centred on that position. The sinc's cutoff is
// half the sample rate and its window a Kaiser window of `taps` frames: at a
// ratio this close to 1, an image of a tone at 20 kHz lands within a few
// hertz of the tone itself, so the filter must pass 20 kHz and stop 28 kHz,
// which 48 taps do to better than 105 dB. The filter is tabled at `phases`
// fractions of a frame, and the coefficients for a position between two of
// them are interpolated.
static constexpr int taps = 48;
static constexpr int taps_before = taps / 2 - 1;  // input frames before the position
static constexpr int phases = 512;
static constexpr double kaiser_beta = 12.0;
// The filter's table, made once by the GUI thread while no device exists and
// only read after.
struct resampler_filter {
    float coefficients[(phases + 1) * taps];  // row p: the position p / phases past a frame
    bool tabled = false;
};
static resampler_filter filter;

// The line's frames go into `held` `feed_frames` at a time.
static constexpr ma_uint32 feed_frames = 32;
static constexpr ma_uint32 held_capacity = resampler_held_capacity;

// The zeroth-order modified Bessel function of the first kind, by its series.
static double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > sum * 1e-17; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Each row sums to 1, so that a steady level passes unchanged; row 0 is the
// input frame itself.
static void table_coefficients()
{
    const double half = taps / 2.0;
    const double pi = 3.14159265358979323846;
    const double window_peak = bessel_i0(kaiser_beta);
    for (int phase = 0; phase <= phases; ++phase) {
        float* row = filter.coefficients + phase * taps;
        double sum = 0.0;
        double values[taps];
        for (int tap = 0; tap < taps; ++tap) {
            const double distance = (tap - taps_before) - static_cast<double>(phase) / phases;
            const double sinc = distance == 0.0 ? 1.0 : std::sin(pi * distance) / (pi * distance);
            const double reach = std::max(1.0 - (distance / half) * (distance / half), 0.0);
            values[tap] = sinc * bessel_i0(kaiser_beta * std::sqrt(reach)) / window_peak;
            sum += values[tap];
        }
        for (int tap = 0; tap < taps; ++tap)
            row[tap] = static_cast<float>(values[tap] / sum);
    }
}

void prepare_resampler()
{
    if (!filter.tabled)
        table_coefficients();
    filter.tabled = true;
}

void start_resampling(resampler& state)
{
    copy_before_read_position(state.held, taps_before);
    state.held_frames = taps_before;
    state.position = taps_before;
}

// Makes sure `held` has the frames the filter reads for the output frame at
// `first` + taps_before: first moves what is still needed to the front when
// the next feed would not fit, then feeds from the line. A line that runs
// dry gives silence.
static void hold_frames_from(resampler& state, ma_uint32 first)
{
    if (first + taps <= state.held_frames)
        return;
    if (first + taps + feed_frames > held_capacity) {
        std::memmove(state.held, state.held + first * stream_channels,
                     (state.held_frames - first) * stream_channels * sizeof(float));
        state.held_frames -= first;
        state.position -= first;
        first = 0;
    }
    while (state.held_frames < first + taps) {
        float* feed = state.held + state.held_frames * stream_channels;
        const ma_uint32 taken = take_from_line(feed, feed_frames);
        std::fill(feed + taken * stream_channels, feed + feed_frames * stream_channels, 0.0f);
        state.silence_fed += feed_frames - taken;
        state.held_frames += feed_frames;
    }
}

// One output frame: the held frames around `position` through the
// coefficients interpolated for its fraction of a frame.
static void filter_frame(const resampler& state, float* destination)
{
    const ma_uint32 whole = static_cast<ma_uint32>(state.position);  // never negative
    const double phase_position = (state.position - whole) * phases;
    const int phase = std::min(static_cast<int>(phase_position), phases - 1);
    const float between = static_cast<float>(phase_position - phase);
    const float* row = filter.coefficients + phase * taps;
    const float* next_row = row + taps;
    const float* input = state.held + (whole - taps_before) * stream_channels;
    // Each coefficient twice, for a frame's left and right sample, and eight
    // running sums in as many variables, so that the compiler can keep them
    // in two registers and do four products at a time.
    float paired[2 * taps];
    for (int tap = 0; tap < taps; ++tap)
        paired[2 * tap] = paired[2 * tap + 1] = row[tap] + between * (next_row[tap] - row[tap]);
    float l0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f, l3 = 0.0f, r3 = 0.0f;
    for (int sample = 0; sample < 2 * taps; sample += 8) {
        l0 += paired[sample] * input[sample];
        r0 += paired[sample + 1] * input[sample + 1];
        l1 += paired[sample + 2] * input[sample + 2];
        r1 += paired[sample + 3] * input[sample + 3];
        l2 += paired[sample + 4] * input[sample + 4];
        r2 += paired[sample + 5] * input[sample + 5];
        l3 += paired[sample + 6] * input[sample + 6];
        r3 += paired[sample + 7] * input[sample + 7];
    }
    destination[0] = (l0 + l1) + (l2 + l3);
    destination[1] = (r0 + r1) + (r2 + r3);
}

void read_resampled(resampler& state, float* destination, ma_uint32 frames, double ratio)
{
    const double step = 1.0 / ratio;
    state.silence_fed = 0;
    for (ma_uint32 frame = 0; frame < frames; ++frame) {
        hold_frames_from(state, static_cast<ma_uint32>(state.position) - taps_before);
        filter_frame(state, destination + frame * stream_channels);
        state.position += step;
    }
    note_read(std::max(frames * step - state.silence_fed, 0.0));
}
