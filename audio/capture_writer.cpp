#include "audio/capture_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/copy_and_peak.h"
#include "audio/delay_line.h"
#include "audio/device_streams.h"
#include "audio/level_meters.h"
#include "audio/line_flow.h"
#include "audio/line_regions.h"

// A returning capture's blocks that come before the stream's first timing
// report are left out, for up to a fifth of a second.
static constexpr ma_uint64 longest_wait_for_capture_report = stream_sample_rate / 5;

// A returning capture's timing settles over its first seconds (what it did
// to the heard delay is in docs/measurements.md, "The delay line's two
// sides"). For 3 s after the make-up the line follows the returned stream's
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

// What the capture thread keeps while it follows a returned stream's timing.
struct return_follow {
    followed_block leads[most_follow_leads];  // a ring
    int lead_count = 0, next_lead = 0;
    double from = -1.0;  // the make-up block's time; below 0 while not following
    double fill = 0.0;   // the make-up's
    ma_uint64 frames_to_pad = 0;
};

struct capture_writer {
    // The steady fill a returning capture device's first block makes the
    // line up to, or below 0 for none: set by whoever opens the device,
    // taken by the capture thread.
    std::atomic<double> make_up_fill{-1.0};
    // The capture thread's own. Frames the returning capture's blocks still
    // leave out, to bring the line down to that fill.
    ma_uint64 frames_to_leave_out = 0;
    bool library_silence_left_out = false;
    ma_uint64 frames_left_for_a_report = 0;
    return_follow follow;
    // Told by the capture thread: to the GUI thread, whether it still
    // follows a returned stream; to the playback thread, whether its last
    // block was timed by the card (note_written_at); to any, its blocks.
    std::atomic<bool> following_return{false};
    std::atomic<bool> written_on_capture_clock{false};
    std::atomic<unsigned> blocks{0};
};

capture_writer line_writer;

void reset_capture_writer(capture_writer& writer)
{
    writer.make_up_fill.store(-1.0);
    writer.frames_to_leave_out = 0;
    writer.library_silence_left_out = false;
    writer.frames_left_for_a_report = 0;
    writer.follow.lead_count = writer.follow.next_lead = 0;
    writer.follow.from = -1.0;
    writer.follow.fill = 0.0;
    writer.follow.frames_to_pad = 0;
    writer.following_return.store(false);
    writer.written_on_capture_clock.store(false);
}

static void stop_following_return(capture_writer& writer)
{
    writer.follow.from = -1.0;
    writer.following_return.store(false, std::memory_order_release);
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
// stream's first timing report, where the server gives one: counted from
// when they came, the make-up would leave the line longer by how late they
// came (docs/measurements.md, "The delay line's two sides").
// Returns how many frames of this block to leave out.
static ma_uint32 make_up_if_asked(capture_writer& writer, ma_device* device, ma_uint32 frame_count,
                                  double captured_at, bool timed)
{
    double wanted = writer.make_up_fill.load(std::memory_order_acquire);
    if (wanted >= 0.0) {
        // What a stream lost while it was followed asked for is forgotten.
        writer.follow.frames_to_pad = 0;
        stop_following_return(writer);
    }
    if (wanted >= 0.0 && device) {
        const bool library_silence = !writer.library_silence_left_out;
        const bool report_to_come = !timed && capture_timing_reported(device) &&
                                    writer.frames_left_for_a_report < longest_wait_for_capture_report;
        writer.library_silence_left_out = true;
        if (library_silence || report_to_come) {
            writer.frames_left_for_a_report += library_silence ? 0 : frame_count;
            return frame_count;
        }
    }
    double fill = 0.0;
    const bool made_up = wanted >= 0.0 && fill_if_written_at(captured_at, &fill);
    if (made_up) {
        const double missing = wanted - fill - frame_count;
        if (missing >= 1.0)
            pad_with_silence(static_cast<ma_uint64>(std::llround(missing)));
        writer.frames_to_leave_out = missing <= -1.0 ? static_cast<ma_uint64>(std::llround(-missing)) : 0;
        // Asked before the make-up is done, so the keeper never sees neither.
        writer.follow.from = timed ? captured_at : -1.0;
        writer.follow.fill = wanted;
        writer.follow.lead_count = writer.follow.next_lead = 0;
        writer.following_return.store(timed, std::memory_order_release);
    }
    if (wanted >= 0.0) {
        writer.make_up_fill.store(-1.0, std::memory_order_release);
        writer.library_silence_left_out = false;
        writer.frames_left_for_a_report = 0;
    }
    const ma_uint64 left_out = std::min<ma_uint64>(writer.frames_to_leave_out, frame_count);
    writer.frames_to_leave_out -= left_out;
    return static_cast<ma_uint32>(left_out);
}

// Asks for `frames` more (or, below 0, fewer) on the line from the next
// block on; what the followed blocks stand for moves with it.
static void correct_followed_line(capture_writer& writer, double frames)
{
    return_follow& follow = writer.follow;
    const ma_uint64 whole = static_cast<ma_uint64>(std::llround(std::fabs(frames)));
    const ma_uint64 cancelled = std::min(whole, frames > 0.0 ? writer.frames_to_leave_out : follow.frames_to_pad);
    if (frames > 0.0) {
        writer.frames_to_leave_out -= cancelled;
        follow.frames_to_pad += whole - cancelled;
    } else {
        follow.frames_to_pad -= cancelled;
        writer.frames_to_leave_out += whole - cancelled;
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
static void follow_returned_capture(capture_writer& writer, double captured_at, bool timed)
{
    return_follow& follow = writer.follow;
    if (follow.from < 0.0)
        return;
    double written_lead = 0.0, read_lead = 0.0, written_frames = 0.0, written_at = 0.0;
    if (!timed || captured_at - follow.from > follow_return_seconds ||
        !flow_leads(&written_lead, &read_lead) || !written_so_far(&written_frames, &written_at)) {
        stop_following_return(writer);
        return;
    }
    // Counted from this block's time: a block left out whole notes nothing.
    written_lead = written_frames - captured_at * stream_sample_rate;
    const double pending =
        static_cast<double>(follow.frames_to_pad) - static_cast<double>(writer.frames_to_leave_out);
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
        correct_followed_line(writer, missing);
}

// Writes the silence a correction asked for, before the block's frames;
// returns how many frames it wrote.
static ma_uint64 pad_before_block(return_follow& follow)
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
static void write_captured_block(capture_writer& writer, ma_device* device, const void* input,
                                 ma_uint32 frame_count, double captured_at, bool timed)
{
    writer.blocks.fetch_add(1, std::memory_order_relaxed);
    writer.written_on_capture_clock.store(timed, std::memory_order_relaxed);
    const ma_uint32 left_out = make_up_if_asked(writer, device, frame_count, captured_at, timed);
    const float* source = static_cast<const float*>(input);
    const stereo_peak before = read_peaks(input_peak);
    stereo_peak running = raising(within_reach(before), source, left_out);
    source += left_out * stream_channels;
    const ma_uint32 to_write = frame_count - left_out;
    const ma_uint64 padded = pad_before_block(writer.follow);
    const ma_uint64 written = write_regions(to_write, [&](float* destination, ma_uint32 frames) {
        running = copy_raising(running, destination, source, frames);
        source += frames * stream_channels;
    });
    if (left_out < frame_count || padded > 0)
        note_written_at(static_cast<double>(padded + written), captured_at);
    follow_returned_capture(writer, captured_at, timed);
    running = raising(running, source, to_write - static_cast<ma_uint32>(written));
    store_raised_peaks(before, running, input_peak);
}

void capture_data(ma_device* device, void*, const void* input, ma_uint32 frame_count)
{
    capture_writer& writer = device ? *static_cast<capture_writer*>(device->pUserData) : line_writer;
    double captured_at = 0.0;
    const bool timed = device && captured_block_time(device, frame_count, &captured_at);
    write_captured_block(writer, device, input, frame_count, timed ? captured_at : flow_seconds(), timed);
}

void capture_timed_block(const void* input, ma_uint32 frame_count, double captured_at)
{
    write_captured_block(line_writer, nullptr, input, frame_count, captured_at, true);
}

unsigned capture_blocks_moved()
{
    return line_writer.blocks.load(std::memory_order_relaxed);
}

bool line_written_on_capture_clock()
{
    return line_writer.written_on_capture_clock.load(std::memory_order_relaxed);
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
    line_writer.make_up_fill.store(fill_frames, std::memory_order_release);
}

bool making_up_the_line()
{
    return line_writer.make_up_fill.load(std::memory_order_acquire) >= 0.0 ||
           line_writer.following_return.load(std::memory_order_acquire);
}
