// The heard delay's move: while playing, the delay heard moves toward a new
// target at a steady rate, the programme played slower (the delay grows) or
// faster (it shrinks) through the time-stretcher (audio/time_stretch.h), its
// pitch kept. At the target the output reads the line directly again, sample
// for sample, the stretcher out of the path. Into and out of a move the two
// streams are crossfaded over 10 ms; on the way out, the direct stream starts
// where it best matches what the stretcher plays, within a millisecond of the
// target, so that neither switch clicks or leaves a gap.
//
// The move's state is the playback side's (a member of its playback_reader,
// audio/playback_reader.cpp); the GUI thread asks for a target and a rate
// through atomics, and hears back the delay heard and each arrival. The
// playback thread's calls never allocate, lock or block: the stretcher is
// made with the line (create_delay_line), on the GUI thread.
#pragma once

#include <atomic>

#include "audio/stream_format.h"
#include "audio/time_stretch.h"
#include "miniaudio.h"

// What the move keeps of the frames it took from the line: enough for what
// the stretcher holds, a crossfade and the search for where the direct
// stream goes on.
enum { move_kept_frames = 1 << 16 };
// The most frames the move works on at a time.
enum { move_chunk_frames = 1024 };

enum class move_phase { arrived, entering, stretching, leaving, draining };

struct delay_move {
    // Asked by the GUI thread: the heard delay wanted, less the delay the
    // line was made for, in frames; and the delay gained or lost per second
    // played, as a fraction.
    std::atomic<double> target_offset{0.0};
    std::atomic<double> rate{0.05};
    // Told back by the playback thread: the heard delay less the line's
    // first delay, in frames; whether it is away from the target; the
    // arrivals so far.
    std::atomic<double> heard_offset{0.0};
    std::atomic<bool> moving{false};
    std::atomic<unsigned> arrivals{0};

    // Set with the line, while no device exists.
    ma_uint64 first_delay_frames = 0;
    time_stretch stretch;

    // The playback thread's own. The frames taken from the line since the
    // move began, counted from 0, are kept in `kept` at their count modulo
    // its size: `pulled` taken so far, `given` handed to the stretcher,
    // `direct_at` the next one the direct stream plays.
    move_phase phase = move_phase::arrived;
    ma_uint64 pulled = 0;
    ma_uint64 given = 0;
    ma_uint64 direct_at = 0;
    // The output frames played since the move began, each counted as the
    // input frames the direct (or resampled) reading would have taken.
    double played = 0.0;
    double offset_at_start = 0.0;
    // The kept frame the output is heard at, and how far the line's flow
    // (audio/line_flow.h) has been told the output moved: by what it plays,
    // steadily, not by what the stretcher takes a piece at a time.
    double heard_position = 0.0;
    double told_flow = 0.0;
    ma_uint32 faded = 0;
    float kept[move_kept_frames * stream_channels];
    float stretched[move_chunk_frames * stream_channels];
    float direct[move_chunk_frames * stream_channels];

    // The GUI thread's own: the heard offset at the last arrival it took.
    double offset_taken = 0.0;
    unsigned arrivals_taken = 0;
};

// Makes the stretcher the first time (false when its memory cannot be had)
// and starts the move afresh, at the line's delay of `delay_frames`. GUI
// thread, while no device exists (create_delay_line).
bool reset_delay_move(delay_move& move, ma_uint64 delay_frames);

// Whether the output's next block is to be read through the move. Playback
// thread.
bool delay_move_wanted(const delay_move& move);

// Fills `frames` frames of `destination` through the move. `line_per_frame`
// is what the output takes of the line per frame when it does not move (1,
// or the resampler's input frames per output frame while the keeper corrects
// a drift): the stretcher's tempo is that times (1 ± rate). Playback thread.
void read_moving(delay_move& move, float* destination, ma_uint32 frames, double line_per_frame);

// A start's trim has made the line hold its delay afresh (the output's
// first read, or a returning output's): a move under way is dropped, and
// goes on from the line's delay. Playback thread.
void restart_delay_move(delay_move& move);

// GUI thread, while playing: asks for the heard delay to move to `seconds`.
// False, and nothing changes, when it is outside the delays the line takes
// or beyond the room its storage was made with (delay_line_room_frames).
bool move_delay_to(double seconds);
// The delay gained or lost per second played, 1 to 20 %; clamped. GUI
// thread.
void set_move_rate_percent(double percent);
double move_rate_percent();
// The delay heard now, in seconds, and whether it is away from the target.
// Any thread.
double heard_delay_seconds();
bool heard_delay_moving();
// Which way the heard delay moves: +1 up (the programme played slower), -1
// down (faster), 0 when it holds the delay set. Any thread.
int heard_delay_direction();
// How far the heard delay, and with it the line's steady fill, has moved
// since the last arrival taken (take_delay_move_arrival), in frames. GUI
// thread.
double delay_move_fill_change();
// Whether a move has arrived since the last call; `moved_frames` gets how far
// the heard delay moved meanwhile. The line's delay is then the one heard
// (set_delay_line_delay). GUI thread (the delay keeper).
bool take_delay_move_arrival(double* moved_frames);
