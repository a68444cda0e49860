#include "audio/delay_keeper.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/playback_reader.h"
#include "audio/engine_view.h"
#include "audio/event_log.h"
#include "audio/line_fit.h"
#include "audio/line_flow.h"
#include "audio/recent_greatest.h"
#include "audio/stream_format.h"

// What the figures below were tuned against, where a comment points to
// docs/measurements.md: its section "Why the keeper is tuned as it is".

// After the output starts, its device takes in a burst what it buffers;
// the reference is measured from a while later, over a window long enough to
// average the blocks' jitter. A drift that shows clearly over the window is
// extrapolated back to the start, and corrected at once; one that does not is
// left out, since its estimate would add more noise than it takes away.
// Devices whose blocks come evenly tell within the shortest window whether
// there is a drift of 100 ppm or more: the measurement then ends there, and a
// drift is corrected before the delay has moved by much.
static constexpr double settle_seconds = 0.3;
static constexpr double reference_window_seconds = 4.0;
static constexpr double shortest_reference_window_seconds = 2.5;
static constexpr double clear_slope_deviations = 4.0;
static constexpr double precise_slope_deviations = 10.0;
static constexpr double slope_to_tell = stream_sample_rate * 100e-6;  // frames a second

// While the keeper waits to see whether it must correct, the fill error is
// averaged over 2 s; an error that stays below the threshold is left alone,
// so that one clock stays exact.
static constexpr double watching_averaging_seconds = 2.0;
static constexpr double engage_frames = stream_sample_rate * 0.0015;

// The loop runs fast while it brings the error back (a natural frequency of
// 0.25 rad/s, nearly critically damped, on the error averaged over 0.5 s),
// then slowly while it holds the delay (0.05 rad/s, critically damped, on the
// error averaged over 4 s), so that the devices' jitter moves the delay by a
// fraction of a millisecond at most. It holds once the slow average has
// stayed within a quarter of a millisecond for a while, and goes back to the
// fast loop when the fast average passes the threshold.
struct loop_gains {
    double proportional;  // per second
    double integral;      // per second squared
    double averaging_seconds;
};
static constexpr loop_gains acquiring = {0.45, 0.0625, 0.5};
static constexpr loop_gains holding = {0.1, 0.0025, 4.0};
static constexpr double hold_frames = stream_sample_rate * 0.00025;
static constexpr double hold_after_seconds = 10.0;

// Some captures' timing wanders (a virtual sink's monitor's), and the fill
// with it on one clock: taken for drift, it would be chased. While it
// watches, the keeper goes on fitting a line to the fill: the fills' scatter
// about it is their wander, which a drift does not add to. An error counts
// once it stands this many times that scatter clear, and not before the line
// has seen a while of the wander, unless it is a step far beyond what the
// devices' blocks make (an output that stalled); docs/measurements.md.
static constexpr double quiet_wander_frames = stream_sample_rate * 0.00075;
static constexpr double wander_deviations = 4.0;
static constexpr double wander_seen_seconds = 30.0;
static constexpr double step_at_once_frames = stream_sample_rate * 0.04;
// A step in the fill grows no line: the keeper takes an error as one beyond
// this many times its threshold, and 10 ms at least. A smaller one is no
// step, even if it lasts: the fill can move by a few milliseconds and stay
// so with the heard delay unmoved (docs/measurements.md). The stop in an
// output that ran dry is taken off the line as the server's reports show
// it, in audio/playback_reader.cpp.
static constexpr double step_deviations = 4.0;
static constexpr double least_step_frames = stream_sample_rate * 0.01;

static constexpr double largest_correction = 0.005;
// Clocks further apart than the limit leave the error growing while the
// correction sits at the limit; when it has grown over this long, the keeper
// gives up. (An error left by a stall shrinks at the limit instead.)
static constexpr double give_up_frames = stream_sample_rate / 50.0;
static constexpr double give_up_seconds = 5.0;
// A tick held up longer than this counts as this long.
static constexpr double longest_step_seconds = 0.2;

enum class keeping { waiting, measuring, watching, correcting, given_up };

// A step in the fill also fits a slope that stands clear of the scatter; a
// drift is one that each half of the window shows alike. A step up is an
// output that stalled, and the heard delay grew with it; a step down is a
// stream whose buffer the server made larger, reading further ahead, and the
// heard delay stayed. Either way the lower fill is the right one: with a step
// in the window, the reference is the fill of its parts below the step.
static constexpr double halves_agreement = 0.5;
static constexpr int window_parts = 8;
// Beyond what the devices' blocks alone scatter the parts' fills by
// (docs/measurements.md).
static constexpr double step_frames = stream_sample_rate * 0.008;

// Each side's lead is taken at its greatest over the last second: a capture
// block that comes late, or a timing report taken at an odd moment, puts one
// side behind its steady flow for as long as a device block lasts, and never
// ahead of it. That leaves such moves out whatever their size, and passes a
// lasting step, up at once and down after a second, where a median of the
// fills let such moves through (docs/measurements.md). Each fill thus shares
// most of its leads with the second's before it: a line fitted to the fills
// knows its slope only as well as from fills a second apart (fitted_slope's
// shared_seconds).
static constexpr double recent_seconds = 1.0;
static constexpr int most_recent_fills = 256;  // ample for the GUI's ticks

// The view hears of the drift when the loop starts and then once a second.
static constexpr double drift_shown_every_seconds = 1.0;

// Everything the keeper knows: the GUI thread's own.
struct delay_keeper {
    keeping state = keeping::waiting;
    double output_started_at = -1.0;  // the output start measured from
    // Each side's recent leads, noted together at each step.
    recent_greatest<most_recent_fills> written_leads;
    recent_greatest<most_recent_fills> read_leads;
    // The fill the last step saw, as steadiest_fill gives it.
    double latest_fill = 0.0;
    bool latest_fill_known = false;
    double measured_from = 0.0;  // when the output started
    // The time the reference stands for: the output's start when a drift was
    // fitted and extrapolated to it, or else the middle of the window.
    double reference_time = 0.0;
    // Lines fitted to the fill over the reference window, and over each of
    // its parts, their time taken from the output's start (measured_from).
    line_fit fit = {};
    line_fit parts[window_parts] = {};
    double reference = 0.0;  // frames
    // The fill's error from the reference, in frames, averaged over the
    // acquiring and the holding loop's times.
    double fast_error = 0.0;
    double slow_error = 0.0;
    double last_step = 0.0;
    // The correction the drift needs, as the loop has found it so far, and
    // whether a loop that held the delay found it.
    double integral = 0.0;
    bool drift_known = false;
    double correction = 0.0;
    // How far the correction falls short of what the loop asks, held back by
    // its limit or its step.
    double correction_short = 0.0;
    bool holding_delay = false;
    // The fit of the reference window, carried on while the keeper watches.
    line_fit watched = {};
    // How many times the usual threshold the fill's wander asks for: the
    // loop's thresholds grow and its gains shrink by as much, so that it steers
    // by what lasts.
    double wander_scale = 1.0;
    // The loop started from a drift fitted over the reference window, and the
    // error has not yet come back within the threshold.
    bool bringing_back_fitted = false;
    double within_hold_since = -1.0;
    double at_limit_since = -1.0;
    double largest_error_at_limit = 0.0;
    double drift_shown_at = 0.0;
    // When the heard delay last arrived where a move took it: the sides'
    // leads of the second before, taken while it moved, stand for no fill.
    double moved_at = -1.0;
};

static delay_keeper keeper;

static void show_drift(double now)
{
    keeper.drift_shown_at = now;
    show_clock_match(clock_match::followed, keeper.integral * 1e6);
}

void reset_delay_keeper()
{
    show_clock_match(clock_match::measuring, 0.0);
    keeper = delay_keeper{};
}

// The fill that the two sides' greatest leads of the last second make, noted
// with these; `at` gets the time it stands for, the middle of the second.
static double steadiest_fill(double now, double written_lead, double read_lead, double* at)
{
    note_recent(&keeper.written_leads, now, written_lead);
    note_recent(&keeper.read_leads, now, read_lead);
    double oldest = now;
    greatest_recent(keeper.written_leads, now, recent_seconds, &written_lead, &oldest);
    greatest_recent(keeper.read_leads, now, recent_seconds, &read_lead);
    *at = (oldest + now) / 2.0;
    return written_lead - read_lead;
}

static void start_measuring(double from)
{
    forget_recent(&keeper.written_leads);
    forget_recent(&keeper.read_leads);
    keeper.latest_fill_known = false;
    keeper.state = keeping::measuring;
    keeper.measured_from = from;
    keeper.fit = {};
    std::fill(std::begin(keeper.parts), std::end(keeper.parts), line_fit{});
}

// While the keeper watches, the fill as it stands is the one the delay is
// heard right at: an error short of a step is the fill's wander, or a
// reference taken off the steady fill, and is left alone. While the
// reference is being measured, the output reads the line as its start left
// it: the latest fill is the one the delay is heard right at. Made up to
// anything else, a returning input was heard long (docs/measurements.md).
// While the heard delay moves, or has arrived and the keeper has not yet
// followed, the fill for it has moved with it.
bool delay_reference(double* frames)
{
    if (keeper.state == keeping::measuring) {
        *frames = keeper.latest_fill + delay_move_fill_change();
        return keeper.latest_fill_known;
    }
    *frames = keeper.state == keeping::watching ? keeper.reference + keeper.slow_error : keeper.reference;
    *frames += delay_move_fill_change();
    return keeper.state == keeping::watching || keeper.state == keeping::correcting;
}

static void add_to_fit(double seconds, double fill)
{
    const double t = seconds - keeper.measured_from;
    add_point(&keeper.fit, t, fill);
    const int part = static_cast<int>((t - settle_seconds) / reference_window_seconds * window_parts);
    add_point(&keeper.parts[std::clamp(part, 0, window_parts - 1)], t, fill);
}

static bool half_agrees(const line_fit& half, double slope)
{
    double half_slope = 0.0, error = 0.0;
    return fitted_slope(half, recent_seconds, &half_slope, &error) &&
           std::fabs(half_slope - slope) <= halves_agreement * std::fabs(slope);
}

// The parts measured so far: they fill in order.
static int parts_measured()
{
    int count = 0;
    while (count < window_parts && keeper.parts[count].count > 0.0)
        ++count;
    return count;
}

// Whether the measured parts' fills are further apart than the devices'
// blocks scatter them, and where between them the step lies.
static bool step_in_window(double* middle)
{
    double lowest = 1e300, highest = -1e300;
    const int measured = parts_measured();
    for (int part = 0; part < measured; ++part) {
        lowest = std::min(lowest, keeper.parts[part].sum_f / keeper.parts[part].count);
        highest = std::max(highest, keeper.parts[part].sum_f / keeper.parts[part].count);
    }
    *middle = (lowest + highest) / 2.0;
    return highest - lowest > step_frames;
}

// The window's mean fill; or, with a step in it, the mean of the parts on
// the lower side of the step.
static double steady_reference()
{
    double middle = 0.0;
    if (!step_in_window(&middle))
        return keeper.fit.count > 0.0 ? keeper.fit.sum_f / keeper.fit.count : 0.0;
    line_fit below = {};
    const int measured = parts_measured();
    for (int part = 0; part < measured; ++part)
        if (keeper.parts[part].sum_f / keeper.parts[part].count < middle)
            below = joined(below, keeper.parts[part]);
    return below.sum_f / below.count;
}

// The window's slope in frames a second when it stands clear of the scatter
// and both halves of the window measured so far show it; false otherwise.
static bool clear_slope(double* slope)
{
    double whole = 0.0, error = 0.0;
    if (!fitted_slope(keeper.fit, recent_seconds, &whole, &error) ||
        std::fabs(whole) < clear_slope_deviations * error)
        return false;
    const int measured = parts_measured();
    line_fit halves[2] = {};
    for (int part = 0; part < measured; ++part)
        halves[2 * part / measured] = joined(halves[2 * part / measured], keeper.parts[part]);
    if (!half_agrees(halves[0], whole) || !half_agrees(halves[1], whole))
        return false;
    *slope = whole;
    return true;
}

// Whether the window measured so far tells enough: a clear slope known to a
// tenth, or a slope known so closely that any drift worth correcting at once
// would have stood clear. A slope known less closely would start the loop
// from a drift far off, which it takes long to unlearn. A step in the window
// waits for the whole of it, which the reference then takes from the lower
// side of the step.
static bool window_tells()
{
    double middle = 0.0, slope = 0.0, error = 0.0;
    if (step_in_window(&middle) || !fitted_slope(keeper.fit, recent_seconds, &slope, &error))
        return false;
    double clear = 0.0;
    if (clear_slope(&clear))
        return std::fabs(clear) >= precise_slope_deviations * error;
    return clear_slope_deviations * error < slope_to_tell;
}

// The fill at the time the reference stands for, and its slope in frames a
// second when the slope is clear (0 otherwise).
static void fitted_start(double* fill, double* slope)
{
    *slope = 0.0;
    *fill = steady_reference();
    double whole = 0.0;
    if (!clear_slope(&whole))
        return;
    *slope = whole;
    *fill = intercept_with_slope(keeper.fit, whole);
}

// The output reads at 1 + correction times its own rate. The rate moves
// towards what the loop asks by at most a step a second that no ear hears:
// a tone whose pitch jumps by a tenth of a percent at once clicks. A tick
// moves it no further than one of 30 a second would: the ticks come less
// often while the keeper has settled, and the first tick after the delay
// strays keeps to the same small steps.
static constexpr double largest_correction_step = 0.0005;  // per second
static constexpr double usual_tick_seconds = 1.0 / 30.0;

// While the loop brings back the error that grew before it started from a
// fitted drift, it adds at most 0.1 % to that drift: a tone read 0.3 % fast
// is heard as out of tune, and a drift of 0.1 % fitted a little high leaves
// room for no more.
static constexpr double largest_catch_up = 0.001;

static void apply_correction(double dt)
{
    const loop_gains& gains = keeper.holding_delay ? holding : acquiring;
    const double error = keeper.holding_delay ? keeper.slow_error : keeper.fast_error;
    double catch_up = gains.proportional / keeper.wander_scale * error / stream_sample_rate;
    if (keeper.bringing_back_fitted)
        catch_up = std::clamp(catch_up, -largest_catch_up, largest_catch_up);
    const double wanted = keeper.integral + catch_up;
    const double step = largest_correction_step * std::min(dt, usual_tick_seconds);
    keeper.correction = std::clamp(std::clamp(wanted, keeper.correction - step, keeper.correction + step),
                                   -largest_correction, largest_correction);
    keeper.correction_short = wanted - keeper.correction;
    read_output_resampled(1.0 / (1.0 + keeper.correction));
}

// Starts from the drift a loop that held the delay found before, or else
// from `drift` (the fill's growth, in frames a second).
static void start_correcting(double now, double drift)
{
    if (!keeper.drift_known)
        keeper.integral = std::clamp(drift / stream_sample_rate, -largest_correction, largest_correction);
    keeper.holding_delay = keeper.bringing_back_fitted = false;
    keeper.within_hold_since = keeper.at_limit_since = -1.0;
    keeper.last_step = now;
    keeper.state = keeping::correcting;
    apply_correction(0.0);
    show_drift(now);
}

// The error that stands clear of the fill's wander: the usual threshold
// for a fill that wanders little.
static double wander_threshold()
{
    const double wander = scatter(keeper.watched);
    if (wander <= quiet_wander_frames)
        return engage_frames;
    return std::max(engage_frames, wander_deviations * wander);
}

// Whether the line fitted to the fill while watching has grown by `error`'s
// threshold since the reference, towards `error`: a drift grows it so, where
// a move of the fill that comes and goes (a server's reports that fall
// behind for a second or two, docs/measurements.md) leaves it flat. `at` is
// the latest fill's time.
static bool drift_shows(double at, double error, double threshold)
{
    double line_now = 0.0;
    if (!fitted_value_at(keeper.watched, at - keeper.measured_from, &line_now))
        return false;
    const double grown = line_now - keeper.reference;
    return grown * error > 0.0 && std::fabs(grown) > threshold;
}

// Whether `error` is a step: well beyond what the fill's wander makes.
// Before the wander has had time to show, only a large step counts: a
// reference taken over the first seconds of a wandering capture can stand
// off its steady fill, and on one clock the delay as it started is the right
// one (docs/measurements.md).
static bool step_shows(double now, double error)
{
    double at_once = std::max(step_deviations * wander_threshold(), least_step_frames);
    if (now - keeper.reference_time < wander_seen_seconds)
        at_once = std::max(at_once, step_at_once_frames);
    return std::fabs(error) > at_once;
}

// The error the watching keeper starts correcting at.
static double watched_threshold(double now)
{
    const double threshold = wander_threshold();
    if (threshold > engage_frames && now - keeper.reference_time < wander_seen_seconds)
        return std::max(threshold, step_at_once_frames);
    return threshold;
}

static void finish_measuring(double now)
{
    double slope = 0.0;
    fitted_start(&keeper.reference, &slope);
    // A step in the window is no wander: the line is fitted afresh.
    double middle = 0.0;
    keeper.watched = step_in_window(&middle) ? line_fit{} : keeper.fit;
    keeper.wander_scale = 1.0;
    keeper.reference_time =
        slope != 0.0 ? keeper.measured_from : keeper.measured_from + keeper.fit.sum_t / keeper.fit.count;
    // A fitted drift has moved the fill by as much since the reference's
    // time: the averages start from there, not from nothing.
    keeper.fast_error = keeper.slow_error = slope * (now - keeper.reference_time);
    keeper.last_step = now;
    if (slope != 0.0 || output_resampled()) {
        log_event("Clocks: the input's runs %+.1f ppm against the output's; the delay is held by "
                  "reading the line that much faster or slower",
                  slope / stream_sample_rate * 1e6);
        start_correcting(now, slope);
        keeper.bringing_back_fitted = slope != 0.0;
    } else {
        log_event("Clocks: the input's and the output's run together; the output is the input, "
                  "sample for sample");
        keeper.state = keeping::watching;
        show_clock_match(clock_match::together, 0.0);
    }
}

static void give_up()
{
    keeper.state = keeping::given_up;
    keeper.correction = keeper.correction_short = 0.0;
    read_output_directly();
    show_clock_match(clock_match::too_far, 0.0);
    show_alert("The input and output devices' clocks differ by more than 0.5 %, too much to "
               "correct.\nThe delay will drift and break now and then; choose devices that run "
               "closer together.");
}

// Gives up once the correction has sat at its limit for a while and the
// error is still at the largest it has been meanwhile: it grows all the same.
static bool beyond_the_limit(double now)
{
    const double error = std::fabs(keeper.fast_error);
    if (std::fabs(keeper.correction) < largest_correction || error < give_up_frames) {
        keeper.at_limit_since = -1.0;
        return false;
    }
    if (keeper.at_limit_since < 0.0) {
        keeper.at_limit_since = now;
        keeper.largest_error_at_limit = error;
        return false;
    }
    // Still at its largest after a while at the limit: growing.
    if (error >= keeper.largest_error_at_limit && now - keeper.at_limit_since >= give_up_seconds)
        return true;
    keeper.largest_error_at_limit = std::max(keeper.largest_error_at_limit, error);
    if (now - keeper.at_limit_since >= give_up_seconds)
        keeper.at_limit_since = -1.0;
    return false;
}

// Holds once the error has stayed small for a while; the integral is then
// the drift.
static void update_hold(double now)
{
    if (std::fabs(keeper.fast_error) > engage_frames * keeper.wander_scale) {
        keeper.holding_delay = false;
        keeper.within_hold_since = -1.0;
    } else if (std::fabs(keeper.slow_error) > hold_frames * keeper.wander_scale) {
        keeper.within_hold_since = -1.0;
    } else if (keeper.within_hold_since < 0.0) {
        keeper.within_hold_since = now;
    } else if (now - keeper.within_hold_since >= hold_after_seconds && !keeper.holding_delay) {
        if (!keeper.drift_known)
            log_event("Clocks: the delay is held; the input's clock runs %+.1f ppm against the output's",
                      keeper.integral * 1e6);
        keeper.holding_delay = keeper.drift_known = true;
    }
}

static void correct(double now, double dt)
{
    update_hold(now);
    const loop_gains& gains = keeper.holding_delay ? holding : acquiring;
    const double error = keeper.holding_delay ? keeper.slow_error : keeper.fast_error;
    // While the correction is held back, at its limit or by its step, the
    // error is no measure of the drift (a stall leaves a large one): the
    // integral waits. So it does after a drift fitted over the reference
    // window, until the error it let grow before the loop started is back
    // within the threshold: the integral starts out right, and integrating
    // that error would carry the delay as far past the reference.
    const bool held_back = keeper.correction_short * error > 0.0;
    if (std::fabs(error) <= engage_frames * keeper.wander_scale)
        keeper.bringing_back_fitted = false;
    const double integral_gain = gains.integral / (keeper.wander_scale * keeper.wander_scale);
    if (!held_back && !keeper.bringing_back_fitted)
        keeper.integral = std::clamp(keeper.integral + integral_gain * error / stream_sample_rate * dt,
                                     -largest_correction, largest_correction);
    if (beyond_the_limit(now)) {
        give_up();
        return;
    }
    apply_correction(dt);
    if (now - keeper.drift_shown_at >= drift_shown_every_seconds)
        show_drift(now);
}

static void average(double* average, double value, double dt, double seconds)
{
    *average += (value - *average) * (dt / (seconds + dt));
}

// The heard delay has moved by `moved` frames and arrived: the fill the
// keeper holds moves with it. A reference still being measured is measured
// afresh; the fill's wander is learnt afresh about the new fill.
static void follow_move(double now, double moved)
{
    forget_recent(&keeper.written_leads);
    forget_recent(&keeper.read_leads);
    keeper.moved_at = now;
    if (keeper.state == keeping::measuring) {
        start_measuring(now);
        return;
    }
    keeper.reference += moved;
    keeper.watched = {};
    keeper.latest_fill += moved;
    keeper.last_step = now;
}

void keep_delay()
{
    const double started = output_start_seconds();
    if (started < 0.0 || keeper.state == keeping::given_up)
        return;
    // The output started, or started again after its device came back: it
    // reads directly from its first read on.
    if (started != keeper.output_started_at) {
        keeper.output_started_at = started;
        if (output_resampled())
            read_output_directly();
        keeper.correction = keeper.correction_short = 0.0;
        start_measuring(started);
    }
    // While the heard delay moves, the fill moves with it, and the move keeps
    // the drift's correction in its tempo: the keeper holds off.
    const double now = flow_seconds();
    double moved = 0.0;
    if (take_delay_move_arrival(&moved))
        follow_move(now, moved);
    if (heard_delay_moving())
        return;
    double written_lead = 0.0, read_lead = 0.0;
    if (!flow_leads(&written_lead, &read_lead))
        return;
    // What the device takes in a burst as the output starts is no part of
    // the fills the keeper steers by.
    if (keeper.state == keeping::measuring && now - keeper.measured_from < settle_seconds)
        return;
    double fill_at = now;
    const double fill = steadiest_fill(now, written_lead, read_lead, &fill_at);
    if (keeper.moved_at >= 0.0 && now - keeper.moved_at < recent_seconds)
        return;
    keeper.latest_fill = fill;
    keeper.latest_fill_known = true;
    if (keeper.state == keeping::measuring) {
        add_to_fit(fill_at, fill);
        const double measured = now - keeper.measured_from - settle_seconds;
        if (measured >= reference_window_seconds ||
            (measured >= shortest_reference_window_seconds && window_tells()))
            finish_measuring(now);
        return;
    }
    const double dt = std::clamp(now - keeper.last_step, 0.0, longest_step_seconds);
    keeper.last_step = now;
    const double error = fill - keeper.reference;
    if (keeper.state == keeping::watching) {
        const double threshold = watched_threshold(now);
        // A fill beyond the threshold is a step or a drift, not wander.
        if (std::fabs(error) <= threshold)
            add_point(&keeper.watched, fill_at - keeper.measured_from, fill);
        average(&keeper.slow_error, error, dt, watching_averaging_seconds);
        const bool drift = drift_shows(fill_at, keeper.slow_error, threshold);
        if (std::fabs(keeper.slow_error) > threshold && (drift || step_shows(now, keeper.slow_error))) {
            log_event("Clocks: the delay has moved by %+.1f ms (%s); bringing it back",
                      1000.0 * keeper.slow_error / stream_sample_rate, drift ? "a drift" : "a step");
            keeper.wander_scale = wander_threshold() / engage_frames;
            keeper.fast_error = keeper.slow_error;
            // The drift so far: the error grew from nothing at the reference's
            // time. A step is no drift: the loop starts from none and brings
            // the step back; started from the step over the time since the
            // reference, it would carry the delay as far past it.
            start_correcting(now,
                             drift ? keeper.slow_error / std::max(now - keeper.reference_time, 1.0) : 0.0);
        }
        return;
    }
    average(&keeper.fast_error, error, dt, acquiring.averaging_seconds);
    average(&keeper.slow_error, error, dt, holding.averaging_seconds);
    correct(now, dt);
}

double measured_drift_ppm()
{
    return keeper.state == keeping::correcting ? keeper.integral * 1e6 : 0.0;
}

bool delay_settled()
{
    if (heard_delay_moving())
        return false;
    if (keeper.state == keeping::watching || keeper.state == keeping::given_up)
        return true;
    return keeper.state == keeping::correcting && !keeper.bringing_back_fitted &&
           keeper.correction_short == 0.0 && std::fabs(keeper.fast_error) <= engage_frames * keeper.wander_scale;
}
