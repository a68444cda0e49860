#include "audio/line_flow.h"

#include <atomic>
#include <chrono>

#include "audio/recent_greatest.h"
#include "audio/stream_format.h"

// One side's total and the time it was last moved: written by one thread at
// a time, read by any, through a sequence count that is odd while a write is
// under way.
struct timed_total {
    std::atomic<unsigned> sequence{0};
    std::atomic<double> frames{0.0};
    std::atomic<double> seconds{0.0};
    // When the last frame was taken in as the side's steadiest lead puts it
    // (the written side's, where asked for), or else `seconds`.
    std::atomic<double> steady_seconds{0.0};
    std::atomic<bool> noted{false};
};

// The capture's latest leads are kept over the last second where the sound
// server's timing reports move in steps of its quantum (PipeWire's, up to
// 43 ms): a block timed by a coarse report stands behind the others, never
// ahead. The timed blocks of the stream's first moments are left out, and so
// is everything before a block that came untimed (silence written while the
// input was away, a stream without reports): a returning stream's leads have
// nothing to do with the old one's, and its first blocks' timing settles
// (docs/measurements.md, "Why the keeper is tuned as it is").
// A steadiest lead more than a quantum from the newest is no coarse report's:
// the newest then stands.
static constexpr double steady_lead_seconds = 1.0;
static constexpr double stream_settle_seconds = 0.3;
static constexpr double farthest_steady_frames = stream_sample_rate / 20.0;  // 50 ms
static constexpr int most_written_leads = 256;

// Everything the flow keeps. Each member says which thread writes it; the
// ones other threads read are atomic. reset_line_flow starts a new line; the
// two settings (the capture's timing and the test's clock) outlast it.
struct line_flow {
    timed_total written;  // the writing thread's (audio/line_flow.h)
    timed_total read;     // the reading thread's
    // The output's position after the blocks it has read: the reading
    // thread's own, published only as the next block starts.
    double read_ahead = 0.0;
    // The playback thread's latest account of where the output is heard, for
    // its next note; heard_at is below 0 when there is none.
    double heard_queue = 0.0;
    double heard_at = -1.0;
    // Set by the GUI thread before the capture starts.
    std::atomic<bool> steady_capture_asked{false};
    // Set by whoever notes frames that came untimed (and by the reset); the
    // capture thread's next timed block takes it down and starts the leads
    // afresh.
    std::atomic<bool> capture_untimed{true};
    // The capture thread's own: the leads of the timed blocks since
    // `timed_since`, the first of them.
    recent_greatest<most_written_leads> written_leads;
    double timed_since = 0.0;
    // The clock a test sets; nullptr for the monotonic one.
    std::atomic<double (*)()> test_clock{nullptr};
};

static line_flow flow;

static double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double flow_seconds()
{
    double (*clock)() = flow.test_clock.load(std::memory_order_relaxed);
    return clock ? clock() : monotonic_seconds();
}

void use_flow_clock(double (*clock)())
{
    flow.test_clock.store(clock);
}

static void clear(timed_total& total)
{
    total.frames.store(0.0);
    total.seconds.store(0.0);
    total.steady_seconds.store(0.0);
    total.noted.store(false);
}

// The sequence counts run on: a reader half way through a snapshot still
// sees a change. The capture's leads start afresh at its next timed block.
void reset_line_flow()
{
    clear(flow.written);
    clear(flow.read);
    flow.capture_untimed.store(true);
    flow.read_ahead = 0.0;
    flow.heard_queue = 0.0;
    flow.heard_at = -1.0;
}

void note_output_heard(double queued_frames, double at_seconds)
{
    flow.heard_queue = queued_frames;
    flow.heard_at = at_seconds;
}

static void publish_at(timed_total& total, double frames, double now, double steady_now)
{
    const unsigned sequence = total.sequence.load(std::memory_order_relaxed);
    total.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    total.frames.store(frames, std::memory_order_relaxed);
    total.seconds.store(now, std::memory_order_relaxed);
    total.steady_seconds.store(steady_now, std::memory_order_relaxed);
    total.noted.store(true, std::memory_order_relaxed);
    total.sequence.store(sequence + 2, std::memory_order_release);
}

static void publish_at(timed_total& total, double frames, double now)
{
    publish_at(total, frames, now, now);
}

static void publish(timed_total& total, double frames)
{
    publish_at(total, frames, flow_seconds());
}

void take_capture_time_from_steadiest(bool asked)
{
    flow.steady_capture_asked.store(asked, std::memory_order_relaxed);
}

// When the newest frame written was taken in, as the greatest lead of the
// last second puts it.
static double steadiest_time(double frames, double at)
{
    const double newest_lead = frames - at * stream_sample_rate;
    if (flow.capture_untimed.exchange(false, std::memory_order_relaxed)) {
        forget_recent(&flow.written_leads);
        flow.timed_since = at;
    }
    if (!flow.steady_capture_asked.load(std::memory_order_relaxed) ||
        at - flow.timed_since < stream_settle_seconds)
        return at;
    note_recent(&flow.written_leads, at, newest_lead);
    double lead = newest_lead;
    greatest_recent(flow.written_leads, at, steady_lead_seconds, &lead);
    if (lead - newest_lead > farthest_steady_frames)
        return at;
    return (frames - lead) / stream_sample_rate;
}

// What a capture block brings was all heard before it came.
void note_written(double frames)
{
    flow.capture_untimed.store(true, std::memory_order_relaxed);
    publish(flow.written, flow.written.frames.load(std::memory_order_relaxed) + frames);
}

void note_written_at(double frames, double captured_at)
{
    const double total = flow.written.frames.load(std::memory_order_relaxed) + frames;
    publish_at(flow.written, total, captured_at, steadiest_time(total, captured_at));
}

// What a playback block takes is heard from now on: the output stands at its
// first frame now, and moves through the block at its own rate until the
// next. Counting the whole block now would move the fill with every block's
// length.
void note_read(double frames)
{
    if (flow.heard_at >= 0.0)
        publish_at(flow.read, flow.read_ahead - flow.heard_queue, flow.heard_at);
    else
        publish(flow.read, flow.read_ahead);
    flow.heard_at = -1.0;
    flow.read_ahead += frames;
}

// A consistent pair: retried while the writer is half way. `steady` gets
// the steadiest time, where asked for.
static bool snapshot(const timed_total& total, double* frames, double* seconds, double* steady = nullptr)
{
    for (;;) {
        const unsigned before = total.sequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        *frames = total.frames.load(std::memory_order_relaxed);
        *seconds = total.seconds.load(std::memory_order_relaxed);
        if (steady)
            *steady = total.steady_seconds.load(std::memory_order_relaxed);
        const bool noted = total.noted.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (total.sequence.load(std::memory_order_relaxed) == before)
            return noted;
    }
}

bool flow_leads(double* written_lead, double* read_lead)
{
    double written_frames, written_at, read_frames, read_at;
    const bool have_written = snapshot(flow.written, &written_frames, &written_at);
    const bool have_read = snapshot(flow.read, &read_frames, &read_at);
    *written_lead = written_frames - written_at * stream_sample_rate;
    *read_lead = read_frames - read_at * stream_sample_rate;
    return have_written && have_read;
}

bool written_so_far(double* frames, double* at)
{
    double latest = 0.0;
    return snapshot(flow.written, frames, &latest, at);
}

double frames_read_so_far()
{
    return flow.read_ahead;
}

double last_written_seconds()
{
    double frames, seconds;
    return snapshot(flow.written, &frames, &seconds) ? seconds : -1.0;
}

bool fill_if_written_at(double at, double* frames)
{
    double written_frames, written_at, read_frames, read_at;
    snapshot(flow.written, &written_frames, &written_at);
    if (!snapshot(flow.read, &read_frames, &read_at))
        return false;
    *frames = written_frames - read_frames + (read_at - at) * stream_sample_rate;
    return true;
}
