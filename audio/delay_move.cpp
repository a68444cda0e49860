#include "audio/delay_move.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/delay_line.h"
#include "audio/event_log.h"
#include "audio/line_flow.h"
#include "audio/playback_reader.h"
#include "audio/resampler_feed.h"

// The crossfade into and out of the stretched stream: 10 ms, long enough
// that the two streams' difference makes no step, short enough to be no
// echo.
static constexpr ma_uint32 fade_frames = stream_sample_rate / 100;
// How far from the target the direct stream may go on, to match what the
// stretcher plays: half a millisecond either way covers a period of any
// tone above 1 kHz and most of one below.
static constexpr int match_reach_frames = stream_sample_rate / 2000;
static constexpr double least_rate = 0.01;
static constexpr double greatest_rate = 0.20;

bool reset_delay_move(delay_move& move, ma_uint64 delay_frames)
{
    if (!move.stretch.engine && !create_time_stretch(&move.stretch))
        return false;
    clear_time_stretch(&move.stretch);
    move.target_offset.store(0.0);
    move.heard_offset.store(0.0);
    move.moving.store(false);
    move.first_delay_frames = delay_frames;
    move.phase = move_phase::arrived;
    move.pulled = move.given = move.direct_at = 0;
    move.played = move.offset_at_start = 0.0;
    move.heard_position = move.told_flow = 0.0;
    move.faded = 0;
    move.offset_taken = 0.0;
    move.arrivals_taken = move.arrivals.load();
    return true;
}

// Half a frame: closer than the line can tell.
static bool at_target(const delay_move& move)
{
    return std::fabs(move.target_offset.load(std::memory_order_acquire) -
                     move.heard_offset.load(std::memory_order_relaxed)) < 0.5;
}

bool delay_move_wanted(const delay_move& move)
{
    return move.phase != move_phase::arrived || !at_target(move);
}

static float* kept_frame(delay_move& move, ma_uint64 index)
{
    return move.kept + (index % move_kept_frames) * stream_channels;
}

// Takes frames from the line into `kept` until it holds those before
// `wanted`; fewer when the line runs dry.
static void pull_up_to(delay_move& move, ma_uint64 wanted)
{
    while (move.pulled < wanted) {
        const ma_uint64 at = move.pulled % move_kept_frames;
        const ma_uint32 room = static_cast<ma_uint32>(
            std::min<ma_uint64>(wanted - move.pulled, move_kept_frames - at));
        const ma_uint32 got = take_from_line(move.kept + at * stream_channels, room);
        move.pulled += got;
        if (got < room)
            break;
    }
}

// The stretcher's source: the kept frames from `given` on, taken from the
// line as it asks.
static ma_uint32 give_to_stretcher(void* context, float* into, ma_uint32 frames)
{
    delay_move& move = *static_cast<delay_move*>(context);
    pull_up_to(move, move.given + frames);
    const ma_uint32 given = static_cast<ma_uint32>(std::min<ma_uint64>(frames, move.pulled - move.given));
    for (ma_uint32 f = 0; f < given; ++f)
        std::memcpy(into + f * stream_channels, kept_frame(move, move.given + f), stream_frame_bytes);
    move.given += given;
    return given;
}

// The next `frames` frames of the direct stream, from `direct_at`; silence
// where the line ran dry.
static void read_direct(delay_move& move, float* into, ma_uint32 frames)
{
    pull_up_to(move, move.direct_at + frames);
    for (ma_uint32 f = 0; f < frames; ++f, ++move.direct_at) {
        if (move.direct_at < move.pulled)
            std::memcpy(into + f * stream_channels, kept_frame(move, move.direct_at), stream_frame_bytes);
        else
            std::memset(into + f * stream_channels, 0, stream_frame_bytes);
    }
}

static void read_stretch(delay_move& move, float* into, ma_uint32 frames)
{
    const ma_uint32 got = read_stretched(&move.stretch, into, frames, give_to_stretcher, &move);
    std::memset(into + got * stream_channels, 0, (frames - got) * stream_frame_bytes);
}

// The direct stream's weight rises from 0 to 1 over the fade (`rising`), or
// falls; the stretched stream takes the rest.
static void crossfade(delay_move& move, float* destination, ma_uint32 frames, bool rising)
{
    for (ma_uint32 f = 0; f < frames; ++f) {
        const float along = std::min(static_cast<float>(move.faded + f) / fade_frames, 1.0f);
        const float weight = rising ? along : 1.0f - along;
        for (int c = 0; c < stream_channels; ++c) {
            const int i = f * stream_channels + c;
            destination[i] = weight * move.direct[i] + (1.0f - weight) * move.stretched[i];
        }
    }
    move.faded += frames;
}

// Where the direct stream goes on: near `wanted`, where the kept frames best
// match the stretcher's next `frames`, their correlation over the kept
// frames' level, as the stretcher itself matches its pieces.
static ma_uint64 best_match_near(delay_move& move, ma_uint64 wanted, ma_uint32 frames)
{
    const ma_uint64 reach = match_reach_frames;
    const ma_uint64 oldest = move.pulled > move_kept_frames / 2 ? move.pulled - move_kept_frames / 2 : 0;
    const ma_uint64 first = std::max(wanted > reach ? wanted - reach : 0, oldest);
    pull_up_to(move, wanted + reach + frames);
    ma_uint64 best = std::max(wanted, first);
    double best_score = -1e300;
    for (ma_uint64 start = first; start <= wanted + reach && start + frames <= move.pulled; ++start) {
        double product = 0.0, level = 1e-12;
        for (ma_uint32 f = 0; f < frames; ++f) {
            const float* kept = kept_frame(move, start + f);
            for (int c = 0; c < stream_channels; ++c) {
                product += kept[c] * move.stretched[f * stream_channels + c];
                level += kept[c] * kept[c];
            }
        }
        const double score = product / std::sqrt(level);
        // Of two matches alike, the nearer the target.
        const double nearness = 1e-9 * std::fabs(static_cast<double>(start) - static_cast<double>(wanted));
        if (score - nearness > best_score) {
            best_score = score - nearness;
            best = start;
        }
    }
    return best;
}

static void set_tempo_toward(delay_move& move, double remaining, double line_per_frame)
{
    const double rate = move.rate.load(std::memory_order_relaxed);
    set_stretch_tempo(&move.stretch, line_per_frame * (remaining > 0.0 ? 1.0 - rate : 1.0 + rate));
}

// Tells the line's flow how far the output moved through the line: to where
// it is heard, or, the move over, all it took.
static void tell_flow(delay_move& move)
{
    const double moved_to = move.phase == move_phase::arrived ? static_cast<double>(move.pulled) : move.heard_position;
    const double moved = std::max(moved_to - move.told_flow, 0.0);
    move.told_flow += moved;
    note_read(moved);
}

static void begin(delay_move& move)
{
    // What a move that arrived earlier in this block took is told first.
    if (move.told_flow < static_cast<double>(move.pulled))
        tell_flow(move);
    clear_time_stretch(&move.stretch);
    move.pulled = move.given = move.direct_at = 0;
    move.played = 0.0;
    move.heard_position = move.told_flow = 0.0;
    move.offset_at_start = move.heard_offset.load(std::memory_order_relaxed);
    move.faded = 0;
    move.phase = move_phase::entering;
    move.moving.store(true, std::memory_order_release);
}

static void arrive(delay_move& move)
{
    move.phase = move_phase::arrived;
    move.moving.store(false, std::memory_order_relaxed);
    move.arrivals.fetch_add(1, std::memory_order_release);
}

// What the stretched output is heard at: what the stretcher was given less
// what it holds.
static double offset_while_stretching(const delay_move& move)
{
    return move.offset_at_start + move.played -
           (static_cast<double>(move.given) - stretch_held_frames(&move.stretch));
}

static double offset_reading_directly(const delay_move& move)
{
    return move.offset_at_start + move.played - static_cast<double>(move.direct_at);
}

// The move is there once the heard delay is within what a block moves it, or
// past the target.
static bool close_enough(const delay_move& move, double remaining, double moving_toward, ma_uint32 frames)
{
    const double rate = move.rate.load(std::memory_order_relaxed);
    return std::fabs(remaining) <= rate * frames + 1.0 || remaining * moving_toward < 0.0;
}

static void read_chunk(delay_move& move, float* destination, ma_uint32 frames, double line_per_frame)
{
    const double target = move.target_offset.load(std::memory_order_acquire);
    switch (move.phase) {
    case move_phase::arrived:
        begin(move);
        [[fallthrough]];
    case move_phase::entering:
    case move_phase::stretching: {
        const double remaining = target - move.heard_offset.load(std::memory_order_relaxed);
        if (move.phase == move_phase::stretching &&
            close_enough(move, remaining, move.stretch.tempo < line_per_frame ? 1.0 : -1.0, frames)) {
            // The direct stream goes on where the target has it, matched to
            // what the stretcher plays next.
            read_stretch(move, move.stretched, frames);
            const double wanted = std::max(move.offset_at_start + move.played - target, 0.0);
            move.direct_at = best_match_near(move, static_cast<ma_uint64>(std::llround(wanted)),
                                             std::min(frames, fade_frames));
            move.faded = 0;
            move.phase = move_phase::leaving;
            read_direct(move, move.direct, frames);
            crossfade(move, destination, frames, true);
            break;
        }
        set_tempo_toward(move, remaining, line_per_frame);
        read_stretch(move, move.stretched, frames);
        if (move.phase == move_phase::entering) {
            read_direct(move, move.direct, frames);
            crossfade(move, destination, frames, false);
            if (move.faded >= fade_frames)
                move.phase = move_phase::stretching;
        } else {
            std::memcpy(destination, move.stretched, frames * stream_frame_bytes);
        }
        break;
    }
    case move_phase::leaving:
        read_stretch(move, move.stretched, frames);
        read_direct(move, move.direct, frames);
        crossfade(move, destination, frames, true);
        if (move.faded >= fade_frames)
            move.phase = move_phase::draining;
        break;
    case move_phase::draining:
        read_direct(move, destination, frames);
        break;
    }
    move.played += frames * line_per_frame;
    const bool direct = move.phase == move_phase::leaving || move.phase == move_phase::draining;
    const double offset = direct ? offset_reading_directly(move) : offset_while_stretching(move);
    move.heard_position = move.offset_at_start + move.played - offset;
    move.heard_offset.store(offset, std::memory_order_relaxed);
    // Once the direct stream has played what was kept, it reads the line
    // itself: the move is over, and the delay reached is taken as the
    // target, unless a new one was asked for meanwhile.
    if (move.phase == move_phase::draining && move.direct_at >= move.pulled) {
        double reached = target;
        move.target_offset.compare_exchange_strong(reached, move.heard_offset.load(std::memory_order_relaxed));
        arrive(move);
    }
}

void read_moving(delay_move& move, float* destination, ma_uint32 frames, double line_per_frame)
{
    for (ma_uint32 done = 0; done < frames;) {
        const ma_uint32 chunk = std::min<ma_uint32>(frames - done, move_chunk_frames);
        float* into = destination + done * stream_channels;
        if (move.phase == move_phase::arrived && at_target(move))
            read_direct(move, into, chunk);  // arrived within the block
        else
            read_chunk(move, into, chunk, line_per_frame);
        done += chunk;
    }
    tell_flow(move);
}

void restart_delay_move(delay_move& move)
{
    if (move.phase != move_phase::arrived)
        clear_time_stretch(&move.stretch);
    move.phase = move_phase::arrived;
    move.heard_offset.store(static_cast<double>(delay_line_capacity()) - static_cast<double>(move.first_delay_frames),
                            std::memory_order_relaxed);
    move.pulled = 0;
    move.told_flow = 0.0;
    move.moving.store(!at_target(move), std::memory_order_relaxed);
}

bool move_delay_to(double seconds)
{
    delay_move& move = line_move();
    const ma_uint64 frames = delay_line_frames(seconds);
    if (frames == 0 || frames > delay_line_room_frames())
        return false;
    move.target_offset.store(static_cast<double>(frames) - static_cast<double>(move.first_delay_frames),
                             std::memory_order_release);
    log_event("Delay: the delay heard moves from %.3f s to %.3f s, by %.0f %% of the time played",
              heard_delay_seconds(), static_cast<double>(frames) / stream_sample_rate,
              100.0 * move.rate.load(std::memory_order_relaxed));
    return true;
}

void set_move_rate_percent(double percent)
{
    line_move().rate.store(std::clamp(percent / 100.0, least_rate, greatest_rate), std::memory_order_relaxed);
}

double move_rate_percent()
{
    return 100.0 * line_move().rate.load(std::memory_order_relaxed);
}

double heard_delay_seconds()
{
    const delay_move& move = line_move();
    return (static_cast<double>(move.first_delay_frames) + move.heard_offset.load(std::memory_order_relaxed)) /
           stream_sample_rate;
}

bool heard_delay_moving()
{
    const delay_move& move = line_move();
    return move.moving.load(std::memory_order_acquire) || !at_target(move);
}

int heard_delay_direction()
{
    const delay_move& move = line_move();
    if (!heard_delay_moving())
        return 0;
    return move.target_offset.load(std::memory_order_acquire) > move.heard_offset.load(std::memory_order_relaxed)
               ? 1
               : -1;
}

double delay_move_fill_change()
{
    const delay_move& move = line_move();
    return move.heard_offset.load(std::memory_order_relaxed) - move.offset_taken;
}

bool take_delay_move_arrival(double* moved_frames)
{
    delay_move& move = line_move();
    const unsigned arrivals = move.arrivals.load(std::memory_order_acquire);
    if (arrivals == move.arrivals_taken)
        return false;
    move.arrivals_taken = arrivals;
    const double offset = move.heard_offset.load(std::memory_order_relaxed);
    *moved_frames = offset - move.offset_taken;
    move.offset_taken = offset;
    set_delay_line_delay(static_cast<ma_uint64>(
        std::llround(std::max(static_cast<double>(move.first_delay_frames) + offset, 0.0))));
    log_event("Delay: the delay heard is %.3f s; the output is the input, sample for sample",
              heard_delay_seconds());
    return true;
}
