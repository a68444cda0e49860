#include "audio/line_flow.h"

#include <algorithm>
#include <atomic>
#include <chrono>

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

static timed_total written;
static timed_total read;
// The output's position after the blocks it has read: the playback thread's
// own, published only as the next block starts.
static double read_ahead = 0.0;
// The playback thread's latest account of where the output is heard, for
// its next note; below 0 when there is none.
static double heard_queue = 0.0;
static double heard_at = -1.0;

// The capture's latest leads, in a ring, where the sound server's timing
// reports move in steps of its quantum (PipeWire's, up to 43 ms): over the
// last second, a block timed by a coarse report stands behind the others,
// never ahead. The timed blocks of the stream's first moments are left out,
// and so is everything before a block that came untimed (silence written
// while the input was away, a stream without reports): a returning stream's
// leads have nothing to do with the old one's, and under ThreadSanitizer a
// window that reached back to a stream's first blocks started a 0.3 s delay
// 112 ms short. A steadiest lead more than a quantum from the newest is no
// coarse report's: the newest then stands. The capture thread's own.
static std::atomic<bool> steady_capture_asked{false};
static std::atomic<bool> capture_untimed{true};
static constexpr double steady_lead_seconds = 1.0;
static constexpr double stream_settle_seconds = 0.3;
static constexpr double farthest_steady_frames = stream_sample_rate / 20.0;  // 50 ms
static constexpr int most_written_leads = 256;
struct timed_lead {
    double seconds, lead;
};
static timed_lead written_leads[most_written_leads];
static int written_lead_count = 0, next_written_lead = 0;
static double timed_since = 0.0;

static std::atomic<double (*)()> test_clock{nullptr};

static double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double flow_seconds()
{
    double (*clock)() = test_clock.load(std::memory_order_relaxed);
    return clock ? clock() : monotonic_seconds();
}

void use_flow_clock(double (*clock)())
{
    test_clock.store(clock);
}

static void clear(timed_total& total)
{
    total.frames.store(0.0);
    total.seconds.store(0.0);
    total.noted.store(false);
}

void reset_line_flow()
{
    clear(written);
    clear(read);
    capture_untimed.store(true);
    read_ahead = 0.0;
    heard_at = -1.0;
}

void note_output_heard(double queued_frames, double at_seconds)
{
    heard_queue = queued_frames;
    heard_at = at_seconds;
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
    steady_capture_asked.store(asked, std::memory_order_relaxed);
}

// When the newest frame written was taken in, as the greatest lead of the
// last second puts it.
static double steadiest_time(double frames, double at)
{
    const double newest_lead = frames - at * stream_sample_rate;
    if (capture_untimed.exchange(false, std::memory_order_relaxed)) {
        written_lead_count = next_written_lead = 0;
        timed_since = at;
    }
    if (!steady_capture_asked.load(std::memory_order_relaxed) || at - timed_since < stream_settle_seconds)
        return at;
    written_leads[next_written_lead] = {at, newest_lead};
    next_written_lead = (next_written_lead + 1) % most_written_leads;
    written_lead_count = std::min(written_lead_count + 1, most_written_leads);
    double lead = newest_lead;
    for (int i = 0; i < written_lead_count; ++i)
        if (at - written_leads[i].seconds < steady_lead_seconds)
            lead = std::max(lead, written_leads[i].lead);
    if (lead - newest_lead > farthest_steady_frames)
        return at;
    return (frames - lead) / stream_sample_rate;
}

// What a capture block brings was all heard before it came.
void note_written(double frames)
{
    capture_untimed.store(true, std::memory_order_relaxed);
    publish(written, written.frames.load(std::memory_order_relaxed) + frames);
}

void note_written_at(double frames, double captured_at)
{
    const double total = written.frames.load(std::memory_order_relaxed) + frames;
    publish_at(written, total, captured_at, steadiest_time(total, captured_at));
}

// What a playback block takes is heard from now on: the output stands at its
// first frame now, and moves through the block at its own rate until the
// next. Counting the whole block now would move the fill with every block's
// length.
void note_read(double frames)
{
    if (heard_at >= 0.0)
        publish_at(read, read_ahead - heard_queue, heard_at);
    else
        publish(read, read_ahead);
    heard_at = -1.0;
    read_ahead += frames;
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
    const bool have_written = snapshot(written, &written_frames, &written_at);
    const bool have_read = snapshot(read, &read_frames, &read_at);
    *written_lead = written_frames - written_at * stream_sample_rate;
    *read_lead = read_frames - read_at * stream_sample_rate;
    return have_written && have_read;
}

bool written_so_far(double* frames, double* at)
{
    double latest = 0.0;
    return snapshot(written, frames, &latest, at);
}

double frames_read_so_far()
{
    return read_ahead;
}

double last_written_seconds()
{
    double frames, seconds;
    return snapshot(written, &frames, &seconds) ? seconds : -1.0;
}

bool fill_if_written_at(double at, double* frames)
{
    double written_frames, written_at, read_frames, read_at;
    snapshot(written, &written_frames, &written_at);
    if (!snapshot(read, &read_frames, &read_at))
        return false;
    *frames = written_frames - read_frames + (read_at - at) * stream_sample_rate;
    return true;
}

bool fill_if_written_now(double* frames)
{
    return fill_if_written_at(flow_seconds(), frames);
}
