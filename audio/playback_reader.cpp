#include "audio/playback_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/copy_and_peak.h"
#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/capture_writer.h"
#include "audio/device_streams.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/line_regions.h"
#include "audio/resampled_reading.h"

// How long the output waits (playing silence) for the line to hold what its
// buffer leaves of the delay, before it starts with what it has.
static constexpr double longest_wait_for_line = 1.0;
// The two marks the measured latency may stand at instead: awaited, while
// the GUI thread measures; unknown, where the server keeps no account, and
// the output's own buffer stands in.
static constexpr double latency_awaited = -2.0;
static constexpr double latency_unknown = -1.0;
// How long the output waits for the measurement before it does without.
static constexpr double longest_wait_for_latency = 2.0;
// A playback stream can stall just after it starts, its first blocks coming
// late while the sound server sets it up (on a loaded machine, by a quarter
// of a second). For two seconds from the first read, what the line gathers
// beyond what that read left it, more than 100 ms of it and the devices'
// blocks (which come and go a block at a time), is dropped, as if the output
// had started that much later: the delay stays the one set. Later stalls are
// the delay keeper's to take out smoothly.
static constexpr double settling_seconds = 2.0;
static constexpr ma_uint64 least_settling_excess_frames = stream_sample_rate / 10;
// The start's reports of where the output is heard (take_start_report).
static constexpr int reports_for_start = 4;
static constexpr double stream_settle_seconds = 0.15;
static constexpr double same_report_seconds = 0.001;
// What the line is to hold as the output starts is never less than this
// (frames_to_start_with).
static constexpr ma_uint64 fewest_frames_to_start_with = stream_sample_rate * 3 / 100;
// A stop in the output's position (drop_what_a_stop_added).
static constexpr double least_stop_frames = stream_sample_rate / 50;  // 20 ms
static constexpr double stop_follows_underflow_seconds = 1.0;
static constexpr double longest_wait_for_underflow_seconds = 1.0;

struct playback_reader {
    // Asked by the GUI thread. Before it starts the playback device, a trim
    // at the device's first read: that read drops what the line holds
    // beyond the delay less the devices' latency, so that the first frame
    // heard is heard one delay after it was captured, whenever the tick saw
    // the line full.
    std::atomic<bool> trim_at_next_read{false};
    // How long sound takes through both devices' streams, as the sound
    // server measured it while the output played silence, or one of the two
    // marks; the input's part of it is set before it and read after it.
    std::atomic<double> latency_at_start{latency_unknown};
    double input_latency_at_start = 0.0;
    // How the output reads the line: 0 for directly, or the number of the
    // request to read through the resampler; each new number starts the
    // resampler afresh.
    std::atomic<unsigned> resampling_asked{0};
    std::atomic<double> ratio_asked{1.0};
    std::atomic<bool> stops_wait_for_word{false};

    // Told back by the playback thread: when the output's first read was
    // made (flow_seconds), or below 0 before it; what the output went
    // through since Play; the blocks it moved, for the GUI thread to tell a
    // device that moved sound from one that failed before it did.
    std::atomic<double> first_read_seconds{-1.0};
    std::atomic<unsigned> underruns_since_play{0};
    std::atomic<unsigned> stops_since_play{0};
    std::atomic<double> stopped_frames_since_play{0.0};
    std::atomic<unsigned> blocks{0};

    // Set with the line, while no device exists.
    ma_uint64 settling_excess_frames = least_settling_excess_frames;

    // The playback thread's own; the GUI thread sets the start's afresh
    // before it starts the device (trim_to_delay_at_next_read).
    double trim_waiting_since = -1.0;
    double settling_until = -1.0;
    ma_uint64 frames_left_at_start = 0;
    // Frames the playback device has been given since its stream started.
    ma_uint64 frames_given = 0;
    // Where the output is heard as it starts, by the server's reports while
    // it waits: each report's lead at its greatest.
    double start_heard_lead = 0.0;
    int start_reports = 0;
    bool start_reports_known = false;
    double last_start_report_at = -1.0;
    // The server's count of the output's underruns as last seen, and when
    // it last grew; where the output was last heard, below 0 for none since
    // the start.
    ma_uint32 underflows_seen = 0;
    double underflow_seen_at = -1.0;
    double last_heard_frame = 0.0;
    double last_heard_at = -1.0;
    // The request the resampler runs under, and the one a trim ended.
    unsigned resampling_running = 0;
    unsigned resampling_ended = 0;
    resampler resampling;
    // The heard delay's move, which reads the line in the resampler's place
    // while it is away from its target.
    delay_move move;
};

playback_reader line_reader;

delay_move& line_move()
{
    return line_reader.move;
}

// The GUI thread's own: the number of its last request to resample.
struct resampling_requests {
    unsigned made = 0;
};
static resampling_requests gui_requests;

bool reset_playback_reader(playback_reader& reader, ma_uint64 block_frames)
{
    prepare_resampler();
    if (!reset_delay_move(reader.move, delay_line_capacity()))
        return false;
    reader.trim_at_next_read.store(false);
    reader.latency_at_start.store(latency_unknown);
    reader.input_latency_at_start = 0.0;
    reader.resampling_asked.store(0);
    reader.ratio_asked.store(1.0);
    reader.stops_wait_for_word.store(false);
    reader.first_read_seconds.store(-1.0);
    reader.underruns_since_play.store(0);
    reader.stops_since_play.store(0);
    reader.stopped_frames_since_play.store(0.0);
    reader.settling_excess_frames = least_settling_excess_frames + 2 * block_frames;
    reader.trim_waiting_since = -1.0;
    reader.settling_until = -1.0;
    reader.frames_left_at_start = 0;
    reader.frames_given = 0;
    reader.start_heard_lead = 0.0;
    reader.start_reports = 0;
    reader.start_reports_known = false;
    reader.last_start_report_at = -1.0;
    reader.last_heard_frame = 0.0;
    reader.last_heard_at = -1.0;
    reader.resampling_running = reader.resampling_ended = 0;
    reader.resampling.held_frames = 0;
    reader.resampling.position = 0.0;
    reader.resampling.silence_fed = 0;
    return true;
}

// What the line is to hold as the output starts: the delay less the
// devices' latency, and less what the capture has taken in since its last
// block, which the line has not seen yet. A delay shorter than the devices
// take is heard longer, as the devices allow: what the latency takes off
// leaves enough that the output's blocks never find the line empty. At most
// half the slack beyond the delay.
static double frames_to_start_with(double latency, double since_written)
{
    const ma_uint64 capacity_frames = delay_line_capacity();
    const double capacity = static_cast<double>(capacity_frames);
    const double fewest = static_cast<double>(std::min(capacity_frames, fewest_frames_to_start_with));
    const double most = static_cast<double>(capacity_frames + delay_line_slack_frames() / 2);
    const double latency_frames = std::min(latency * stream_sample_rate, capacity - fewest);
    const double frames = capacity - latency_frames - since_written * stream_sample_rate;
    return std::clamp(frames, 0.0, most);
}

// While the output waits for its latency, the line keeps the room the
// capture needs: what the start would drop anyway goes now, oldest first.
// It goes at every block the output waits through, however little: the
// capture may bring two of its blocks before the next, and a line kept
// above the delay overflowed with them, cutting out the newest of what was
// captured (docs/measurements.md, "The delay line's two sides").
static void keep_room_while_waiting()
{
    const ma_uint64 stored = ma_pcm_rb_available_read(&delay_line);
    if (stored > delay_line_capacity())
        discard_frames(stored - delay_line_capacity());
}

// Takes in the output stream's latest report, and keeps reports coming.
// Each report's lead is the stream's frame heard less the report's time at
// the stream's rate. PipeWire's reports move in steps of its quantum: the
// greatest of a few leaves out those taken late in a step (what one report
// alone left, docs/measurements.md, "The delay line's two sides"). Reports
// from the stream's first moments, while it starts, are left out.
static void take_start_report(playback_reader& reader, ma_device* device, double waited)
{
    double heard_frame = 0.0, heard_at = 0.0;
    if (device == nullptr || !output_heard_position(device, &heard_frame, &heard_at))
        return;
    reader.start_reports_known = true;
    // The same report read again comes out a few microseconds apart.
    if (waited < stream_settle_seconds || std::fabs(heard_at - reader.last_start_report_at) < same_report_seconds)
        return;
    reader.last_start_report_at = heard_at;
    const double lead = heard_frame - heard_at * stream_sample_rate;
    reader.start_heard_lead = reader.start_reports++ == 0 ? lead : std::max(reader.start_heard_lead, lead);
}

// How long sound takes through the devices, for the start to take off.
// With the server's timing report at hand, the output's part is when the
// block about to be read is heard, which depends on where in the server's
// cycle the block comes; the average measured by the GUI thread stands in
// otherwise.
static double latency_to_take_off(const playback_reader& reader, ma_device* device, double now)
{
    const double measured = reader.latency_at_start.load(std::memory_order_acquire);
    if (measured < 0.0)
        return output_buffer_seconds(device);
    // Counted from when the card took it in, the newest frame's age holds
    // the input's latency already.
    const double input = line_written_on_capture_clock() ? 0.0 : reader.input_latency_at_start;
    if (device == nullptr || reader.start_reports == 0)
        return measured - reader.input_latency_at_start + input;
    const double block_heard_at =
        (static_cast<double>(reader.frames_given) - reader.start_heard_lead) / stream_sample_rate;
    return input + std::max(block_heard_at - now, 0.0);
}

// What the line holds up to the newest frame whose time the capture has
// noted, and how long ago that frame was taken in. The capture thread writes
// a block's frames before it notes their time: counted from the line's
// storage, a block that came between the two reads was taken for one a
// block older, and the start dropped a block too many (docs/measurements.md,
// "The delay line's two sides"). The written total and its time are one
// pair, and what the output has read is its own.
static void held_up_to_newest_timed(double now, double* held, double* since_written)
{
    double written_frames = 0.0, written_at = 0.0;
    const double stored = static_cast<double>(ma_pcm_rb_available_read(&delay_line));
    if (!written_so_far(&written_frames, &written_at)) {
        *held = stored;
        *since_written = std::max(now - last_written_seconds(), 0.0);
        return;
    }
    *held = std::clamp(written_frames - frames_read_so_far(), 0.0, stored);
    *since_written = std::max(now - written_at, 0.0);
}

// The start is made: what comes after it is the delay's own.
static void start_reading(playback_reader& reader, double now)
{
    reader.trim_at_next_read.store(false, std::memory_order_relaxed);
    reader.trim_waiting_since = -1.0;
    // A stream that ran dry while it played silence, waiting, lost nothing.
    reader.underflows_seen = output_underflows();
    reader.settling_until = now + settling_seconds;
    reader.frames_left_at_start = ma_pcm_rb_available_read(&delay_line);
    reader.resampling_ended = reader.resampling_asked.load(std::memory_order_acquire);
    reader.resampling_running = 0;
    restart_delay_move(reader.move);
    reader.first_read_seconds.store(now, std::memory_order_release);
}

// Whether the output reads the line in this block. After a trim was asked
// for, it waits (playing silence) for the devices' latency to be measured,
// then for the line to hold what that latency leaves of the delay; then it
// drops what the line holds beyond that and reads directly from then on.
static bool ready_to_read(playback_reader& reader, ma_device* device)
{
    if (!reader.trim_at_next_read.load(std::memory_order_acquire))
        return true;
    const double now = flow_seconds();
    if (reader.trim_waiting_since < 0.0)
        reader.trim_waiting_since = now;
    const double waited = now - reader.trim_waiting_since;
    take_start_report(reader, device, waited);
    const bool awaited = reader.latency_at_start.load(std::memory_order_acquire) == latency_awaited ||
                         (reader.start_reports_known && reader.start_reports < reports_for_start);
    if (awaited && waited < longest_wait_for_latency) {
        keep_room_while_waiting();
        return false;
    }
    double held = 0.0, since_written = 0.0;
    held_up_to_newest_timed(now, &held, &since_written);
    const ma_uint64 wanted = static_cast<ma_uint64>(
        std::llround(frames_to_start_with(latency_to_take_off(reader, device, now), since_written)));
    const ma_uint64 stored = static_cast<ma_uint64>(std::llround(held));
    if (stored < wanted && waited < longest_wait_for_line)
        return false;
    if (stored > wanted)
        discard_frames(stored - wanted);
    start_reading(reader, now);
    return true;
}

// Whether this block is to be read through the resampler; starts it afresh
// when a new request has come since the last block. A trim ends the request
// it was made under.
static bool resampling_wanted(playback_reader& reader)
{
    const unsigned asked = reader.resampling_asked.load(std::memory_order_acquire);
    if (asked == 0 || asked == reader.resampling_ended) {
        reader.resampling_running = 0;
        return false;
    }
    if (asked != reader.resampling_running) {
        start_resampling(reader.resampling);
        reader.resampling_running = asked;
    }
    return true;
}

// The line's frames the output takes per frame while the delay holds: fewer
// or more than one while the keeper corrects a drift through the resampler.
static double line_taken_per_frame(const playback_reader& reader)
{
    if (reader.resampling_asked.load(std::memory_order_acquire) == 0)
        return 1.0;
    return 1.0 / reader.ratio_asked.load(std::memory_order_relaxed);
}

// Reads straight from the line: the output is the input, frame for frame.
static stereo_peak read_directly(stereo_peak running, float* destination, ma_uint32 frame_count)
{
    const ma_uint64 read = read_regions(frame_count, [&](const float* source, ma_uint32 frames) {
        running = copy_raising(running, destination, source, frames);
        destination += frames * stream_channels;
    });
    note_read(static_cast<double>(read));
    // Frames of silence raise a peak that has fallen below zero back to zero.
    if (read < frame_count)
        running = raised(running, 0.0f, 0.0f);
    return running;
}

static void drop_what_a_stall_gathered(playback_reader& reader)
{
    if (reader.settling_until < 0.0)
        return;
    if (flow_seconds() > reader.settling_until) {
        reader.settling_until = -1.0;
        return;
    }
    const ma_uint64 stored = ma_pcm_rb_available_read(&delay_line);
    if (stored > reader.frames_left_at_start + reader.settling_excess_frames)
        discard_frames(stored - reader.frames_left_at_start);
}

// A playback stream that runs dry (the program held up on a busy machine)
// stops until its buffer is full again, and plays on one stop later: the
// heard delay grows by the stop, which the delay keeper would take half a
// minute or more to bring back at its limit. Between two of the server's
// timing reports the stream's position then moves on by less than the time
// between them: as much is dropped from the line, at once, so the delay
// heard after the gap is the one set. Where the reports now and then fall
// behind and catch up (PipeWire), a stop counts only shortly after the
// server has told that the stream ran dry; that word may come after the
// report that shows the stop, so till it comes, for up to a second, later
// reports are measured from the one before the stop, and a report that
// caught up shows none. On PulseAudio, whose word can come too late or not
// at all, every stop counts (docs/measurements.md, "The delay line's two
// sides").
static bool ran_dry_lately(playback_reader& reader, double now)
{
    const ma_uint32 told = output_underflows();
    if (told != reader.underflows_seen) {
        reader.underruns_since_play.fetch_add(told - reader.underflows_seen, std::memory_order_relaxed);
        reader.underflows_seen = told;
        reader.underflow_seen_at = now;
    }
    return reader.underflow_seen_at >= 0.0 && now - reader.underflow_seen_at <= stop_follows_underflow_seconds;
}

static void drop_what_a_stop_added(playback_reader& reader, double heard_frame, double at,
                                   double line_frames_per_frame)
{
    const bool ran_dry =
        ran_dry_lately(reader, flow_seconds()) || !reader.stops_wait_for_word.load(std::memory_order_relaxed);
    if (reader.last_heard_at >= 0.0 && at > reader.last_heard_at) {
        const double stopped =
            (at - reader.last_heard_at) * stream_sample_rate - (heard_frame - reader.last_heard_frame);
        if (stopped >= least_stop_frames) {
            if (ran_dry) {
                discard_frames(static_cast<ma_uint64>(std::llround(stopped * line_frames_per_frame)));
                reader.stopped_frames_since_play.store(
                    reader.stopped_frames_since_play.load(std::memory_order_relaxed) + stopped,
                    std::memory_order_relaxed);
                reader.stops_since_play.fetch_add(1, std::memory_order_release);
            }
            else if (at - reader.last_heard_at < longest_wait_for_underflow_seconds)
                return;  // measured from the report before the stop, till the word comes
        }
    }
    reader.last_heard_frame = heard_frame;
    reader.last_heard_at = at;
}

// What the output has yet to play of what it was given, in the line's frames,
// as the sound server last told.
static void note_where_output_is_heard(playback_reader& reader, ma_device* device)
{
    double heard_frame = 0.0, at = 0.0;
    if (!output_heard_position(device, &heard_frame, &at))
        return;
    const double line_frames_per_frame =
        reader.resampling_running ? 1.0 / reader.ratio_asked.load(std::memory_order_relaxed) : 1.0;
    drop_what_a_stop_added(reader, heard_frame, at, line_frames_per_frame);
    const double queued = static_cast<double>(reader.frames_given) - heard_frame;
    note_output_heard(queued * line_frames_per_frame, at);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// The output block arrives zeroed, so whatever the delay line cannot give is
// silence; a block that meets the end of the storage goes on at its start.
// The peaks cover the whole block, the silent tail included.
void playback_data(ma_device* device, void* output, const void*, ma_uint32 frame_count)
{
    playback_reader& reader = device ? *static_cast<playback_reader*>(device->pUserData) : line_reader;
    reader.blocks.fetch_add(1, std::memory_order_relaxed);
    float* destination = static_cast<float*>(output);
    const stereo_peak before = read_peaks(output_peak);
    stereo_peak running;
    const bool reading = ready_to_read(reader, device);
    if (reading)
        drop_what_a_stall_gathered(reader);
    if (reading && device)
        note_where_output_is_heard(reader, device);
    if (!reading) {
        running = raised(within_reach(before), 0.0f, 0.0f);  // a block of silence
    } else if (delay_move_wanted(reader.move)) {
        read_moving(reader.move, destination, frame_count, line_taken_per_frame(reader));
        running = raising(within_reach(before), destination, frame_count);
        // The resampler, wanted again after the move, starts afresh from
        // what the move played last.
        reader.resampling_running = 0;
    } else if (resampling_wanted(reader)) {
        read_resampled(reader.resampling, destination, frame_count,
                       reader.ratio_asked.load(std::memory_order_relaxed));
        running = raising(within_reach(before), destination, frame_count);
    } else {
        running = read_directly(within_reach(before), destination, frame_count);
    }
    store_raised_peaks(before, running, output_peak);
    reader.frames_given += frame_count;
    follow_output_block(device, destination, frame_count);
}

unsigned playback_blocks_moved()
{
    return line_reader.blocks.load(std::memory_order_relaxed);
}

void trim_to_delay_at_next_read(bool latency_to_come)
{
    playback_reader& reader = line_reader;
    reader.frames_given = 0;
    reader.last_heard_at = -1.0;
    // The count goes on from one stream to the next; only what comes after
    // this start is this stream's.
    reader.underflows_seen = output_underflows();
    reader.underflow_seen_at = -1.0;
    reader.start_reports = 0;
    reader.start_reports_known = false;
    reader.last_start_report_at = -1.0;
    reader.first_read_seconds.store(-1.0);
    reader.latency_at_start.store(latency_to_come ? latency_awaited : latency_unknown);
    reader.trim_at_next_read.store(true, std::memory_order_release);
}

void take_off_at_start(double latency_seconds, double input_seconds)
{
    line_reader.input_latency_at_start = input_seconds;
    line_reader.latency_at_start.store(latency_seconds >= 0.0 ? latency_seconds : latency_unknown,
                                       std::memory_order_release);
}

double output_start_seconds()
{
    return line_reader.first_read_seconds.load(std::memory_order_acquire);
}

void count_stops_only_when_told(bool told)
{
    line_reader.stops_wait_for_word.store(told, std::memory_order_relaxed);
}

output_underruns output_underruns_since_play()
{
    output_underruns seen;
    seen.stops = line_reader.stops_since_play.load(std::memory_order_acquire);
    seen.stopped_seconds = line_reader.stopped_frames_since_play.load(std::memory_order_relaxed) / stream_sample_rate;
    seen.told = line_reader.underruns_since_play.load(std::memory_order_relaxed);
    return seen;
}

void read_output_resampled(double ratio)
{
    line_reader.ratio_asked.store(ratio, std::memory_order_relaxed);
    if (line_reader.resampling_asked.load() == 0)
        line_reader.resampling_asked.store(++gui_requests.made, std::memory_order_release);
}

void read_output_directly()
{
    line_reader.resampling_asked.store(0, std::memory_order_release);
}

bool output_resampled()
{
    return line_reader.resampling_asked.load() != 0;
}
