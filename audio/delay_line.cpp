#include "audio/delay_line.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/copy_and_peak.h"
#include "audio/device_streams.h"
#include "audio/gui_thread.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/resampled_reading.h"

ma_pcm_rb delay_line;

// The delay in frames: how full the line runs. The storage holds some slack
// beyond it, so that a capture block that comes early, or a playback block
// that comes late, finds room instead of being cut: a quarter of a second,
// and twice the longest block the devices move, since as the output starts
// the line holds the delay and a block more, and the capture may bring
// another before the output's first read.
static ma_uint64 capacity_frames = 0;
static void* storage = nullptr;  // as allocated; the frames start within it
static constexpr ma_uint64 least_slack_frames = stream_sample_rate / 4;
static ma_uint64 slack_frames_wanted = least_slack_frames;

// Set by the GUI thread before it starts the playback device. The device's
// first read drops what the line holds beyond the delay less the output's own
// buffer, so that the first frame heard is heard one delay after it was
// captured, whenever the tick saw the line full.
static std::atomic<bool> trim_at_next_read{false};
static double trim_waiting_since = -1.0;  // playback thread
// How long the output waits (playing silence) for the line to hold what its
// buffer leaves of the delay, before it starts with what it has.
static constexpr double longest_wait_for_line = 1.0;
// How long sound takes through both devices' streams, as the sound server
// measured it while the output played silence: the start takes it off the
// line. Or one of two marks: awaited, while the GUI thread measures; unknown,
// where the server keeps no account, and the output's own buffer stands in.
static constexpr double latency_awaited = -2.0;
static constexpr double latency_unknown = -1.0;
static std::atomic<double> latency_at_start{latency_unknown};
// How long the output waits for the measurement before it does without.
static constexpr double longest_wait_for_latency = 2.0;
// When the output's first read was made (flow_seconds), or below 0 before it.
static std::atomic<double> first_read_seconds{-1.0};
// A playback stream can stall just after it starts, its first blocks coming
// late while the sound server sets it up (on a loaded machine, by a quarter
// of a second). For two seconds from the first read, what the line gathers
// beyond what that read left it, more than 100 ms of it and the devices'
// blocks (which come and go a block at a time), is dropped, as if the output
// had started that much later: the delay stays the one set. Later stalls are
// the delay keeper's to take out smoothly.
static constexpr double settling_seconds = 2.0;
static constexpr ma_uint64 least_settling_excess_frames = stream_sample_rate / 10;
static ma_uint64 settling_excess_frames = least_settling_excess_frames;
static double settling_until = -1.0;       // playback thread
static ma_uint64 frames_left_at_start = 0;  // playback thread
// The steady fill a returning capture device's first block makes the line up
// to, or below 0 for none.
static std::atomic<double> make_up_fill{-1.0};
// Frames the returning capture's blocks still leave out, to bring the line
// down to that fill. Capture thread.
static ma_uint64 frames_to_leave_out = 0;
static bool library_silence_left_out = false;
static ma_uint64 frames_left_for_a_report = 0;
static constexpr ma_uint64 longest_wait_for_capture_report = stream_sample_rate / 5;
// A returning capture's timing settles over its first seconds: the block
// that makes the line up is timed by a report of the stream's first moments
// (on PulseAudio's null sinks it left a 2 s delay 66 to 106 ms long), and
// on PipeWire a device that falls in with another driver's graph after it
// came back moves its timing by a part of the quantum (-24 to +10 ms in 8
// runs). For 3 s after the make-up the line follows the returned stream's
// steadiest timing, as the delay keeper would see it, leaving out its first
// 0.3 s: silence before a block, or frames of it left out, hold the fill at
// the make-up's, to the millisecond. The keeper waits meanwhile.
static constexpr double follow_return_seconds = 3.0;
static constexpr double follow_settle_seconds = 0.3;
static constexpr double follow_lead_seconds = 1.0;
static constexpr double least_follow_frames = stream_sample_rate / 1000;  // 1 ms
static constexpr int most_follow_leads = 512;
struct followed_block {
    double at;            // when its last frame was taken in
    double written_lead;  // as the line will stand with every correction asked so far
    double read_lead;
};
// The capture thread's own.
struct return_follow {
    followed_block leads[most_follow_leads];  // a ring
    int lead_count = 0, next_lead = 0;
    double from = -1.0;  // the make-up block's time; below 0 while not following
    double fill = 0.0;   // the make-up's
    ma_uint64 frames_to_pad = 0;
};
static return_follow follow;
static std::atomic<bool> following_return{false};
// The capture's last block was counted from when its card took it in
// (note_written_at): the age of the newest frame on the line then holds the
// input's whole latency.
static std::atomic<bool> written_on_capture_clock{false};
static constexpr size_t cache_line_bytes = 64;

// How the output reads the line, as the GUI thread asks: 0 for directly, or
// the number of the request to read through the resampler; each new number
// starts the resampler afresh. The playback thread keeps the number it is
// running under, and a trim ends the request it was made under.
static std::atomic<unsigned> resampling_asked{0};
static std::atomic<double> ratio_asked{1.0};
static unsigned resampling_requests = 0;  // GUI thread
static unsigned resampling_running = 0;   // playback thread
static unsigned resampling_ended = 0;     // playback thread

// The server's count of the output's underruns as the playback thread last
// saw it (the GUI thread's before a start), and when it last grew.
static ma_uint32 underflows_seen = 0;
static double underflow_seen_at = -1.0;
// What the output went through since Play (the line was made), for the GUI thread to tell.
static std::atomic<unsigned> underruns_since_play{0};
static std::atomic<unsigned> stops_since_play{0};
static std::atomic<double> stopped_frames_since_play{0.0};

// Blocks each device's callback has moved, for the GUI thread to tell a
// device that moved sound from one that failed before it did.
static std::atomic<unsigned> capture_blocks{0};
static std::atomic<unsigned> playback_blocks{0};

// A ring-buffer call that fails once tends to fail on every block; the user
// hears about each kind of failure once per Play.
static std::atomic<bool> write_failure_shown;
static std::atomic<bool> read_failure_shown;

static constexpr ma_uint64 frames_per_millisecond = stream_sample_rate / 1000;
static constexpr ma_uint64 bytes_per_frame = sizeof(float) * stream_channels;
// The ring buffer keeps a flag in the top bit of its offsets.
static constexpr ma_uint64 largest_delay_line_bytes = 0x7FFFFFFF - (MA_SIMD_ALIGNMENT - 1);
static constexpr ma_uint64 largest_delay_line_frames = largest_delay_line_bytes / bytes_per_frame;

ma_uint64 delay_line_frames(double seconds)
{
    double milliseconds = std::trunc(seconds * 1000.0);
    // The comparison is made in double, before any conversion to an integer,
    // so that infinities, NaN and huge values never reach one.
    if (!(milliseconds >= 1.0) ||
        milliseconds > static_cast<double>(largest_delay_line_frames / frames_per_millisecond))
        return 0;
    return static_cast<ma_uint64>(milliseconds) * frames_per_millisecond;
}

double longest_delay_seconds()
{
    ma_uint64 milliseconds = largest_delay_line_frames / frames_per_millisecond;
    return static_cast<double>(milliseconds) / 1000.0;
}

// The slack shrinks for the very longest delays, which the ring buffer could
// not hold with it.
static ma_uint64 slack_frames(ma_uint64 delay_frames)
{
    return std::min(slack_frames_wanted, largest_delay_line_frames - delay_frames);
}

ma_result create_delay_line(double seconds, double block_seconds)
{
    const ma_uint64 delay_frames = delay_line_frames(seconds);
    if (delay_frames == 0)
        return MA_INVALID_ARGS;
    const ma_uint64 block_frames = static_cast<ma_uint64>(std::max(block_seconds, 0.0) * stream_sample_rate);
    slack_frames_wanted = least_slack_frames + 2 * block_frames;
    settling_excess_frames = least_settling_excess_frames + 2 * block_frames;
    const ma_uint64 frames = delay_frames + slack_frames(delay_frames);
    // The ring buffer would clear storage of its own byte by byte, which for
    // the longest delays takes seconds before the capture can start. Storage
    // from calloc comes from the system already zeroed, and its pages are
    // only touched as the delay fills them.
    // The frames start on a cache-line boundary, so that no vector the
    // callbacks store straddles two lines.
    storage = std::calloc(frames * bytes_per_frame + cache_line_bytes, 1);
    if (!storage)
        return MA_OUT_OF_MEMORY;
    void* frames_start = storage;
    size_t space = frames * bytes_per_frame + cache_line_bytes;
    std::align(cache_line_bytes, frames * bytes_per_frame, frames_start, space);
    ma_result result = ma_pcm_rb_init_ex(stream_format, stream_channels, static_cast<ma_uint32>(frames),
                                         1, 0, frames_start, nullptr, &delay_line);
    if (result != MA_SUCCESS) {
        std::free(storage);
        storage = nullptr;
        return result;
    }
    prepare_resampler();
    capacity_frames = delay_frames;
    trim_at_next_read.store(false);
    trim_waiting_since = -1.0;
    latency_at_start.store(latency_unknown);
    settling_until = -1.0;
    make_up_fill.store(-1.0);
    frames_to_leave_out = 0;
    library_silence_left_out = false;
    frames_left_for_a_report = 0;
    follow.from = -1.0;
    follow.frames_to_pad = 0;
    following_return.store(false);
    written_on_capture_clock.store(false);
    first_read_seconds.store(-1.0);
    underruns_since_play.store(0);
    stops_since_play.store(0);
    stopped_frames_since_play.store(0.0);
    resampling_asked.store(0);
    resampling_running = resampling_ended = 0;
    reset_line_flow();
    write_failure_shown.store(false);
    read_failure_shown.store(false);
    return MA_SUCCESS;
}

void release_delay_line()
{
    ma_pcm_rb_uninit(&delay_line);
    std::free(storage);
    storage = nullptr;
    capacity_frames = 0;
}

ma_uint64 delay_line_stored_frames()
{
    return ma_pcm_rb_available_read(&delay_line);
}

ma_uint64 delay_line_capacity()
{
    return capacity_frames;
}

static void report_once(std::atomic<bool>& shown, const char* message)
{
    if (!shown.exchange(true, std::memory_order_relaxed))
        post_alert(message);
}

// The line's storage is a ring: up to `frames` frames to write or to read lie
// in at most two regions, up to its end and then from its start. Each visits
// them in turn, hands every region to `use` (frames at `data`, `length` of
// them) and commits it; they return how many frames they visited. No
// allocation, no lock: the audio threads call them.
// MA_AT_END on a commit means the other side emptied or filled the line
// meanwhile, which is no failure.
template <typename Use>
static ma_uint64 write_regions(ma_uint64 frames, Use use)
{
    ma_uint64 done = 0;
    for (int region = 0; region < 2 && done < frames; ++region) {
        ma_uint32 length = static_cast<ma_uint32>(std::min<ma_uint64>(frames - done, 0xFFFFFFFFu));
        void* data = nullptr;
        if (ma_pcm_rb_acquire_write(&delay_line, &length, &data) != MA_SUCCESS) {
            report_once(write_failure_shown, "Failed to acquire write.\n");
            break;
        }
        if (length == 0)
            break;
        use(static_cast<float*>(data), length);
        const ma_result committed = ma_pcm_rb_commit_write(&delay_line, length);
        if (committed != MA_SUCCESS && committed != MA_AT_END)
            report_once(write_failure_shown, "Failed to commit write.\n");
        done += length;
    }
    return done;
}

template <typename Use>
static ma_uint64 read_regions(ma_uint64 frames, Use use)
{
    ma_uint64 done = 0;
    for (int region = 0; region < 2 && done < frames; ++region) {
        ma_uint32 length = static_cast<ma_uint32>(std::min<ma_uint64>(frames - done, 0xFFFFFFFFu));
        void* data = nullptr;
        if (ma_pcm_rb_acquire_read(&delay_line, &length, &data) != MA_SUCCESS) {
            report_once(read_failure_shown, "Failed to acquire read.\n");
            break;
        }
        if (length == 0)
            break;
        use(static_cast<const float*>(data), length);
        const ma_result committed = ma_pcm_rb_commit_read(&delay_line, length);
        if (committed != MA_SUCCESS && committed != MA_AT_END)
            report_once(read_failure_shown, "Failed to commit read.\n");
        done += length;
    }
    return done;
}

// Writes up to `frames` frames of silence, as far as they fit; returns how
// many it wrote. The line's writer of the moment.
static ma_uint64 write_silence(ma_uint64 frames)
{
    return write_regions(frames, [](float* destination, ma_uint32 length) {
        std::memset(destination, 0, length * bytes_per_frame);
    });
}

static void stop_following_return()
{
    follow.from = -1.0;
    following_return.store(false, std::memory_order_release);
}

// The silence the line needs before a returning capture's first frames, or
// the frames of its first blocks that it must leave out: with them, the line
// stands as it stood with the delay right. While the input was away, the
// GUI thread wrote silence as time passed, where a capture brings its frames
// a block at a time once it has taken them in; with long blocks the line then
// holds up to a block more than the capture would have left it, and the
// oldest frames captured make way, as if lost with the outage.
// A device's first block is silence of the audio library's own (it gathers
// the stream's frames into blocks of its period in a buffer that starts out
// full): it is left out whole. So are the blocks that come before the
// stream's first timing report, where the server gives one, for up to a
// fifth of a second: counted from when they came, the make-up would leave
// the line longer by how late they came (3 to 8 ms with short periods).
// Returns how many frames of this block to leave out.
static ma_uint32 make_up_if_asked(ma_device* device, ma_uint32 frame_count, double captured_at, bool timed)
{
    double wanted = make_up_fill.load(std::memory_order_acquire);
    if (wanted >= 0.0) {
        // What a stream lost while it was followed asked for is forgotten.
        follow.frames_to_pad = 0;
        stop_following_return();
    }
    if (wanted >= 0.0 && device) {
        const bool library_silence = !library_silence_left_out;
        const bool report_to_come = !timed && capture_timing_reported(device) &&
                                    frames_left_for_a_report < longest_wait_for_capture_report;
        library_silence_left_out = true;
        if (library_silence || report_to_come) {
            frames_left_for_a_report += library_silence ? 0 : frame_count;
            return frame_count;
        }
    }
    double fill = 0.0;
    const bool made_up = wanted >= 0.0 && fill_if_written_at(captured_at, &fill);
    if (made_up) {
        const double missing = wanted - fill - frame_count;
        if (missing >= 1.0)
            pad_with_silence(static_cast<ma_uint64>(std::llround(missing)));
        frames_to_leave_out = missing <= -1.0 ? static_cast<ma_uint64>(std::llround(-missing)) : 0;
        // Asked before the make-up is done, so the keeper never sees neither.
        follow.from = timed ? captured_at : -1.0;
        follow.fill = wanted;
        follow.lead_count = follow.next_lead = 0;
        following_return.store(timed, std::memory_order_release);
    }
    if (wanted >= 0.0) {
        make_up_fill.store(-1.0, std::memory_order_release);
        library_silence_left_out = false;
        frames_left_for_a_report = 0;
    }
    const ma_uint64 left_out = std::min<ma_uint64>(frames_to_leave_out, frame_count);
    frames_to_leave_out -= left_out;
    return static_cast<ma_uint32>(left_out);
}

// Asks for `frames` more (or, below 0, fewer) on the line from the next
// block on; what the followed blocks stand for moves with it.
static void correct_followed_line(double frames)
{
    const ma_uint64 whole = static_cast<ma_uint64>(std::llround(std::fabs(frames)));
    const ma_uint64 cancelled = std::min(whole, frames > 0.0 ? frames_to_leave_out : follow.frames_to_pad);
    if (frames > 0.0) {
        frames_to_leave_out -= cancelled;
        follow.frames_to_pad += whole - cancelled;
    } else {
        follow.frames_to_pad -= cancelled;
        frames_to_leave_out += whole - cancelled;
    }
    const double moved = frames > 0.0 ? static_cast<double>(whole) : -static_cast<double>(whole);
    for (int i = 0; i < follow.lead_count; ++i)
        follow.leads[i].written_lead += moved;
}

// After the block just written: where the returned stream's steadiest
// timing puts the fill (each side's greatest lead over the last second, the
// written side's from 0.3 s into the stream on), and the correction that
// brings it back to the make-up's. Leads of a single block stand
// behind the steady flow now and then, never ahead, as with the keeper.
static void follow_returned_capture(double captured_at, bool timed)
{
    if (follow.from < 0.0)
        return;
    double written_lead = 0.0, read_lead = 0.0, written_frames = 0.0, written_at = 0.0;
    if (!timed || captured_at - follow.from > follow_return_seconds ||
        !flow_leads(&written_lead, &read_lead) || !written_so_far(&written_frames, &written_at)) {
        stop_following_return();
        return;
    }
    // Counted from this block's time: a block left out whole notes nothing.
    written_lead = written_frames - captured_at * stream_sample_rate;
    const double pending = static_cast<double>(follow.frames_to_pad) - static_cast<double>(frames_to_leave_out);
    follow.leads[follow.next_lead] = {captured_at, written_lead + pending, read_lead};
    follow.next_lead = (follow.next_lead + 1) % most_follow_leads;
    follow.lead_count = std::min(follow.lead_count + 1, most_follow_leads);
    if (captured_at - follow.from < follow_settle_seconds)
        return;
    double steadiest_written = -HUGE_VAL, steadiest_read = -HUGE_VAL;
    for (int i = 0; i < follow.lead_count; ++i) {
        const followed_block& block = follow.leads[i];
        if (captured_at - block.at > follow_lead_seconds)
            continue;
        steadiest_read = std::max(steadiest_read, block.read_lead);
        if (block.at - follow.from >= follow_settle_seconds)
            steadiest_written = std::max(steadiest_written, block.written_lead);
    }
    const double missing = follow.fill - (steadiest_written - steadiest_read);
    if (std::fabs(missing) >= least_follow_frames)
        correct_followed_line(missing);
}

// Writes the silence a correction asked for, before the block's frames;
// returns how many frames it wrote.
static ma_uint64 pad_before_block()
{
    if (follow.frames_to_pad == 0)
        return 0;
    const ma_uint64 padded = write_silence(follow.frames_to_pad);
    follow.frames_to_pad = 0;
    return padded;
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// A block that meets the end of the storage goes on at its start, so frames
// are dropped only when the storage is full, slack and all. The peaks cover
// the whole block, the dropped frames included.
static void write_captured_block(ma_device* device, const void* input, ma_uint32 frame_count, double captured_at,
                                 bool timed)
{
    capture_blocks.fetch_add(1, std::memory_order_relaxed);
    written_on_capture_clock.store(timed, std::memory_order_relaxed);
    const ma_uint32 left_out = make_up_if_asked(device, frame_count, captured_at, timed);
    const float* source = static_cast<const float*>(input);
    const stereo_peak before = read_peaks(input_peak);
    stereo_peak running = raising(within_reach(before), source, left_out);
    source += left_out * stream_channels;
    const ma_uint32 to_write = frame_count - left_out;
    const ma_uint64 padded = pad_before_block();
    const ma_uint64 written = write_regions(to_write, [&](float* destination, ma_uint32 frames) {
        running = copy_raising(running, destination, source, frames);
        source += frames * stream_channels;
    });
    if (left_out < frame_count || padded > 0)
        note_written_at(static_cast<double>(padded + written), captured_at);
    follow_returned_capture(captured_at, timed);
    running = raising(running, source, to_write - static_cast<ma_uint32>(written));
    store_raised_peaks(before, running, input_peak);
}

void capture_data(ma_device* device, void*, const void* input, ma_uint32 frame_count)
{
    double captured_at = 0.0;
    const bool timed = device && captured_block_time(device, frame_count, &captured_at);
    write_captured_block(device, input, frame_count, timed ? captured_at : flow_seconds(), timed);
}

void capture_timed_block(const void* input, ma_uint32 frame_count, double captured_at)
{
    write_captured_block(nullptr, input, frame_count, captured_at, true);
}

// Copies up to `frames` frames from the line and frees their room; returns
// how many it had. No peaks: the resampler's feed.
ma_uint32 take_from_line(float* destination, ma_uint32 frames)
{
    return static_cast<ma_uint32>(read_regions(frames, [&](const float* source, ma_uint32 length) {
        std::memcpy(destination, source, length * bytes_per_frame);
        destination += length * stream_channels;
    }));
}

// The frames just before the read position are what the output played
// last. The capture writes there only once the line has filled its storage
// up to them; it leaves them alone while the line has that much room and a
// block to spare, and otherwise they are taken as silence.
void copy_before_read_position(float* destination, ma_uint32 frames)
{
    const ma_uint32 spare_frames = stream_sample_rate / 10;
    const ma_rb& ring = delay_line.rb;
    const ma_uint64 storage_bytes = ring.subbufferSizeInBytes;
    if (ma_pcm_rb_available_write(&delay_line) < frames + spare_frames ||
        static_cast<ma_uint64>(frames) * bytes_per_frame > storage_bytes) {
        std::memset(destination, 0, frames * bytes_per_frame);
        return;
    }
    const ma_uint64 read_offset = ring.encodedReadOffset & 0x7FFFFFFF;
    const ma_uint64 wanted = static_cast<ma_uint64>(frames) * bytes_per_frame;
    const ma_uint64 start = (read_offset + storage_bytes - wanted) % storage_bytes;
    const char* base = static_cast<const char*>(ring.pBuffer);
    const ma_uint64 first = std::min(wanted, storage_bytes - start);
    std::memcpy(destination, base + start, first);
    std::memcpy(reinterpret_cast<char*>(destination) + first, base, wanted - first);
}

// What the line is to hold as the output starts: the delay less the
// devices' latency, and less what the capture has taken in since its last
// block, which the line has not seen yet. A delay shorter than the devices
// take is heard longer, as the devices allow: what the latency takes off
// leaves enough that the output's blocks never find the line empty.
static constexpr ma_uint64 fewest_frames_to_start_with = stream_sample_rate * 3 / 100;

// The most the line starts with: half its slack beyond the delay.
static ma_uint64 most_frames_to_start_with()
{
    return capacity_frames + slack_frames(capacity_frames) / 2;
}

static double frames_to_start_with(double latency, double since_written)
{
    const double capacity = static_cast<double>(capacity_frames);
    const double fewest = static_cast<double>(std::min(capacity_frames, fewest_frames_to_start_with));
    const double latency_frames = std::min(latency * stream_sample_rate, capacity - fewest);
    const double frames = capacity - latency_frames - since_written * stream_sample_rate;
    return std::clamp(frames, 0.0, static_cast<double>(most_frames_to_start_with()));
}

// While the output waits for its latency, the line keeps the room the
// capture needs: what the start would drop anyway goes now, oldest first.
// It goes at every block the output waits through, however little: the
// capture may bring two of its blocks before the next, and a line kept
// above the delay overflowed with them, cutting out the newest of what was
// captured (a 2.5 s delay then started 50 ms long, and jumped back at that
// cut a second later).
static void keep_room_while_waiting()
{
    const ma_uint64 stored = ma_pcm_rb_available_read(&delay_line);
    if (stored > capacity_frames)
        discard_frames(stored - capacity_frames);
}

// Frames the playback device has been given since its stream started.
static ma_uint64 frames_given = 0;  // playback thread; reset before a start

// Where the output is heard as it starts, by the sound server's timing
// reports while it waits: each report's lead (the stream's frame heard less
// the report's time at the stream's rate), at its greatest. PipeWire's
// reports move in steps of its quantum (43 ms on the test server), so that
// one report put the start up to 5 ms off; the greatest of a few leaves out
// those taken late in a step. Reports from the stream's first moments, while
// it starts, are left out. Playback thread.
static constexpr int reports_for_start = 4;
static constexpr double stream_settle_seconds = 0.15;
static constexpr double same_report_seconds = 0.001;
static double start_heard_lead = 0.0;
static int start_reports = 0;
static bool start_reports_known = false;
static double last_start_report_at = -1.0;

// Takes in the output stream's latest report, and keeps reports coming.
static void take_start_report(ma_device* device, double waited)
{
    double heard_frame = 0.0, heard_at = 0.0;
    if (device == nullptr || !output_heard_position(device, &heard_frame, &heard_at))
        return;
    start_reports_known = true;
    // The same report read again comes out a few microseconds apart.
    if (waited < stream_settle_seconds || std::fabs(heard_at - last_start_report_at) < same_report_seconds)
        return;
    last_start_report_at = heard_at;
    const double lead = heard_frame - heard_at * stream_sample_rate;
    start_heard_lead = start_reports++ == 0 ? lead : std::max(start_heard_lead, lead);
}

// The input's part of the measured latency, set before latency_at_start.
static double input_latency_at_start = 0.0;

// How long sound takes through the devices, for the start to take off.
// With the server's timing report at hand, the output's part is when the
// block about to be read is heard, which depends on where in the server's
// cycle the block comes; the average measured by the GUI thread stands in
// otherwise.
static double latency_to_take_off(ma_device* device, double now)
{
    const double measured = latency_at_start.load(std::memory_order_acquire);
    if (measured < 0.0)
        return output_buffer_seconds(device);
    // Counted from when the card took it in, the newest frame's age holds
    // the input's latency already.
    const double input = written_on_capture_clock.load(std::memory_order_relaxed) ? 0.0 : input_latency_at_start;
    if (device == nullptr || start_reports == 0)
        return measured - input_latency_at_start + input;
    const double block_heard_at = (static_cast<double>(frames_given) - start_heard_lead) / stream_sample_rate;
    return input + std::max(block_heard_at - now, 0.0);
}

// What the line holds up to the newest frame whose time the capture has
// noted, and how long ago that frame was taken in. The capture thread writes
// a block's frames before it notes their time: counted from the line's
// storage, a block that came between the two reads was taken for one a
// block older, and the start dropped a 25 ms block too many (a 0.25 s delay
// on PipeWire heard 221 ms). The written total and its time are one pair,
// and what the output has read is its own.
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

// Whether the output reads the line in this block. After a trim was asked
// for, it waits (playing silence) for the devices' latency to be measured,
// then for the line to hold what that latency leaves of the delay; then it
// drops what the line holds beyond that and reads directly from then on.
static bool ready_to_read(ma_device* device)
{
    if (!trim_at_next_read.load(std::memory_order_acquire))
        return true;
    const double now = flow_seconds();
    if (trim_waiting_since < 0.0)
        trim_waiting_since = now;
    const double waited = now - trim_waiting_since;
    take_start_report(device, waited);
    const bool awaited = latency_at_start.load(std::memory_order_acquire) == latency_awaited ||
                         (start_reports_known && start_reports < reports_for_start);
    if (awaited && waited < longest_wait_for_latency) {
        keep_room_while_waiting();
        return false;
    }
    double held = 0.0, since_written = 0.0;
    held_up_to_newest_timed(now, &held, &since_written);
    const ma_uint64 wanted = static_cast<ma_uint64>(
        std::llround(frames_to_start_with(latency_to_take_off(device, now), since_written)));
    const ma_uint64 stored = static_cast<ma_uint64>(std::llround(held));
    if (stored < wanted && waited < longest_wait_for_line)
        return false;
    if (stored > wanted)
        discard_frames(stored - wanted);
    trim_at_next_read.store(false, std::memory_order_relaxed);
    trim_waiting_since = -1.0;
    // A stream that ran dry while it played silence, waiting, lost nothing.
    underflows_seen = output_underflows();
    settling_until = now + settling_seconds;
    frames_left_at_start = ma_pcm_rb_available_read(&delay_line);
    resampling_ended = resampling_asked.load(std::memory_order_acquire);
    resampling_running = 0;
    first_read_seconds.store(now, std::memory_order_release);
    return true;
}

// Whether this block is to be read through the resampler; starts it afresh
// when a new request has come since the last block.
static bool resampling_wanted()
{
    const unsigned asked = resampling_asked.load(std::memory_order_acquire);
    if (asked == 0 || asked == resampling_ended) {
        resampling_running = 0;
        return false;
    }
    if (asked != resampling_running) {
        start_resampling();
        resampling_running = asked;
    }
    return true;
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

static void drop_what_a_stall_gathered()
{
    if (settling_until < 0.0)
        return;
    if (flow_seconds() > settling_until) {
        settling_until = -1.0;
        return;
    }
    const ma_uint64 stored = ma_pcm_rb_available_read(&delay_line);
    if (stored > frames_left_at_start + settling_excess_frames)
        discard_frames(stored - frames_left_at_start);
}

// A playback stream that runs dry (the program held up on a busy machine)
// stops until its buffer is full again, and plays on one stop later: the
// heard delay grows by the stop, which the delay keeper would take half a
// minute or more to bring back at its limit. Between two of the server's
// timing reports the stream's position then moves on by less than the time
// between them: as much is dropped from the line, at once, so the delay
// heard after the gap is the one set. The reports' own scatter is a few
// milliseconds; on PipeWire a report now and then puts the position 20 ms
// behind and the next catches up, and a drop taken on it cut the heard
// delay by as much. So a stop counts only shortly after the server has told
// that the stream ran dry. That word may come after the report that shows
// the stop: till it comes, for up to a second, later reports are measured
// from the one before the stop, and a report that caught up shows none.
// PulseAudio's reports keep no such steps, and there a stream that ran dry
// as it started, on a machine slowed by ThreadSanitizer, was told of too
// late or not at all: there every stop counts.
static constexpr double least_stop_frames = stream_sample_rate / 50;  // 20 ms
static constexpr double stop_follows_underflow_seconds = 1.0;
static constexpr double longest_wait_for_underflow_seconds = 1.0;
static double last_heard_frame = 0.0;  // playback thread
static double last_heard_at = -1.0;    // below 0 for none since the start
static std::atomic<bool> stops_wait_for_word{false};

static bool ran_dry_lately(double now)
{
    const ma_uint32 told = output_underflows();
    if (told != underflows_seen) {
        underruns_since_play.fetch_add(told - underflows_seen, std::memory_order_relaxed);
        underflows_seen = told;
        underflow_seen_at = now;
    }
    return underflow_seen_at >= 0.0 && now - underflow_seen_at <= stop_follows_underflow_seconds;
}

static void drop_what_a_stop_added(double heard_frame, double at, double line_frames_per_frame)
{
    const bool ran_dry = ran_dry_lately(flow_seconds()) || !stops_wait_for_word.load(std::memory_order_relaxed);
    if (last_heard_at >= 0.0 && at > last_heard_at) {
        const double stopped = (at - last_heard_at) * stream_sample_rate - (heard_frame - last_heard_frame);
        if (stopped >= least_stop_frames) {
            if (ran_dry) {
                discard_frames(static_cast<ma_uint64>(std::llround(stopped * line_frames_per_frame)));
                stopped_frames_since_play.store(stopped_frames_since_play.load(std::memory_order_relaxed) + stopped,
                                                std::memory_order_relaxed);
                stops_since_play.fetch_add(1, std::memory_order_release);
            }
            else if (at - last_heard_at < longest_wait_for_underflow_seconds)
                return;  // measured from the report before the stop, till the word comes
        }
    }
    last_heard_frame = heard_frame;
    last_heard_at = at;
}

// What the output has yet to play of what it was given, in the line's frames,
// as the sound server last told.
static void note_where_output_is_heard(ma_device* device)
{
    double heard_frame = 0.0, at = 0.0;
    if (!output_heard_position(device, &heard_frame, &at))
        return;
    const double line_frames_per_frame =
        resampling_running ? 1.0 / ratio_asked.load(std::memory_order_relaxed) : 1.0;
    drop_what_a_stop_added(heard_frame, at, line_frames_per_frame);
    const double queued = static_cast<double>(frames_given) - heard_frame;
    note_output_heard(queued * line_frames_per_frame, at);
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake.
// The output block arrives zeroed, so whatever the delay line cannot give is
// silence; a block that meets the end of the storage goes on at its start.
// The peaks cover the whole block, the silent tail included.
void playback_data(ma_device* device, void* output, const void*, ma_uint32 frame_count)
{
    playback_blocks.fetch_add(1, std::memory_order_relaxed);
    float* destination = static_cast<float*>(output);
    const stereo_peak before = read_peaks(output_peak);
    stereo_peak running;
    const bool reading = ready_to_read(device);
    if (reading)
        drop_what_a_stall_gathered();
    if (reading && device)
        note_where_output_is_heard(device);
    if (!reading) {
        running = raised(within_reach(before), 0.0f, 0.0f);  // a block of silence
    } else if (resampling_wanted()) {
        read_resampled(destination, frame_count, ratio_asked.load(std::memory_order_relaxed));
        running = raising(within_reach(before), destination, frame_count);
    } else {
        running = read_directly(within_reach(before), destination, frame_count);
    }
    store_raised_peaks(before, running, output_peak);
    frames_given += frame_count;
    follow_output_block(device, destination, frame_count);
}

void write_silence_for_absent_input()
{
    const double since = flow_seconds() - last_written_seconds();
    const double frames = std::floor(since * stream_sample_rate);
    if (frames >= 1.0)
        pad_with_silence(static_cast<ma_uint64>(frames));
}

void make_up_at_first_block(double fill_frames)
{
    make_up_fill.store(fill_frames, std::memory_order_release);
}

bool making_up_the_line()
{
    return make_up_fill.load(std::memory_order_acquire) >= 0.0 || following_return.load(std::memory_order_acquire);
}

void trim_to_delay_at_next_read(bool latency_to_come)
{
    frames_given = 0;
    last_heard_at = -1.0;
    // The count goes on from one stream to the next; only what comes after
    // this start is this stream's.
    underflows_seen = output_underflows();
    underflow_seen_at = -1.0;
    start_reports = 0;
    start_reports_known = false;
    last_start_report_at = -1.0;
    first_read_seconds.store(-1.0);
    latency_at_start.store(latency_to_come ? latency_awaited : latency_unknown);
    trim_at_next_read.store(true, std::memory_order_release);
}

void count_stops_only_when_told(bool told)
{
    stops_wait_for_word.store(told, std::memory_order_relaxed);
}

unsigned blocks_moved(ma_device_type type)
{
    return (type == ma_device_type_capture ? capture_blocks : playback_blocks).load(std::memory_order_relaxed);
}

output_underruns output_underruns_since_play()
{
    output_underruns seen;
    seen.stops = stops_since_play.load(std::memory_order_acquire);
    seen.stopped_seconds = stopped_frames_since_play.load(std::memory_order_relaxed) / stream_sample_rate;
    seen.told = underruns_since_play.load(std::memory_order_relaxed);
    return seen;
}

void take_off_at_start(double latency_seconds, double input_seconds)
{
    input_latency_at_start = input_seconds;
    latency_at_start.store(latency_seconds >= 0.0 ? latency_seconds : latency_unknown,
                           std::memory_order_release);
}

double output_start_seconds()
{
    return first_read_seconds.load(std::memory_order_acquire);
}

void read_output_resampled(double ratio)
{
    ratio_asked.store(ratio, std::memory_order_relaxed);
    if (resampling_asked.load() == 0)
        resampling_asked.store(++resampling_requests, std::memory_order_release);
}

void read_output_directly()
{
    resampling_asked.store(0, std::memory_order_release);
}

bool output_resampled()
{
    return resampling_asked.load() != 0;
}

// The GUI thread stands in for an absent device here: it is then the line's
// only writer (pad) or only reader (discard), as the device's thread was.
// The playback thread discards too, at its first read, and the capture thread
// pads at a returning device's first block.
void pad_with_silence(ma_uint64 frames)
{
    note_written(static_cast<double>(write_silence(frames)));
}

void discard_frames(ma_uint64 frames)
{
    note_read(static_cast<double>(read_regions(frames, [](const float*, ma_uint32) {})));
}
