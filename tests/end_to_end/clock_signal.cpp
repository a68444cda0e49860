// A test signal that carries time, for measuring the delay between two
// clocks: raw 32-bit float little-endian, interleaved stereo, 48000 frames a
// second, the format of the PulseAudio pipe source and pipe sink that the
// clock drift test loads.
//
// The left channel is a steady 997 Hz sine at 0.5, whose breaks show lost or
// repeated frames. The right channel is silent but for a marker at every
// 48000th frame from frame 48000 on: marker k starts at frame 48000 k and is
// 33 cells of 48 frames (1 ms) each, a start cell at +0.5, then the 16 bits of
// k (lowest first) and the 16 bits of its complement, +0.5 for a one, -0.5
// for a zero. Marker numbers repeat after 65535 s.
//
//   clock_signal feed FIFO PPM [lossy]
//       Writes the signal into FIFO, in blocks of 5 ms (240 frames) at
//       absolute deadlines of CLOCK_MONOTONIC, as a sound card whose clock
//       runs PPM parts per million fast (+) or slow (-) would deliver it:
//       48000 x (1 + PPM / 1e6) frames a second. Frame n's time is the start
//       time plus n frames at that rate. Runs until killed. For each marker,
//       once its block is written, prints
//           mark<TAB>k<TAB>time<TAB>late_min<TAB>late_max
//       time being CLOCK_MONOTONIC seconds of the marker's first frame, and
//       late_min / late_max the least and most milliseconds by which a write
//       of the blocks since the previous marker ended after its deadline.
//       With "lossy", a card whose source may go away: blocks of 1 ms, a
//       block that the FIFO has no room for is dropped rather than waited
//       for, what no one reads is drained, the FIFO is opened again once a
//       new one stands at its path (a pipe source loaded again makes its
//       own), and a marker is printed only when its first block was written.
//   clock_signal write SECONDS
//       Writes SECONDS of the signal to standard output at once.
//   clock_signal listen FIFO|- SECONDS INTERVAL [WAIT [lossy]] [pipe=BYTES]
//       Reads a recording of the signal from a pipe sink's FIFO, taking
//       frames at 48000 a second of CLOCK_MONOTONIC as a sound card with that
//       clock would play them, from the first frames the sink gives; or from
//       standard input (-), as fast as it comes. Times are CLOCK_MONOTONIC
//       seconds of the frame's play from a FIFO, seconds from the first frame
//       from standard input. The measured stretch begins at the first marker
//       heard, which must come within WAIT seconds of the recording (default
//       30), and lasts SECONDS. Prints
//           sound<TAB>time                the first frame of the tone heard,
//                                         where the output starts
//           mark<TAB>k<TAB>time           each marker that starts in the stretch
//           garbled<TAB>time              a marker whose cells cannot be read
//           break<TAB>time<TAB>residual   the first ten breaks in the sine
//           interval<TAB>from<TAB>to<TAB>breaks<TAB>silent<TAB>late
//       for the stretch cut into INTERVAL seconds, as the recording passes
//       each: silent being the milliseconds of the tone that are runs of 1 ms
//       or more of exact zeros (an output stream starved of sound plays them;
//       the sine is exactly zero only at single frames), and late the most
//       milliseconds by which a read from the FIFO ended after its deadline.
//       With "lossy", a card whose sink may go away: what the FIFO does not
//       hold at a block's deadline is played as silence, as a card that runs
//       dry plays it, and the FIFO is opened again once a new one stands at
//       its path (a pipe sink loaded again makes its own).
//       With "pipe=BYTES", the FIFO is first drained and shrunk to hold
//       BYTES (at least a page, 4096): a card's own buffer, as the sink
//       keeps its FIFO full. A FIFO left at Linux's 64 KiB holds 170 ms,
//       which the sound server counts in its latency but a program on
//       Wine's WASAPI is never told of; a real card holds a few
//       milliseconds that its driver does not report, as 4096 bytes do.
//   clock_signal offsets FILE|- [WAIT]
//       Reads a recording, from FILE or standard input (-), of the markers as
//       they went in on the left and as they came out on the right, taken in
//       one stream so that the two are aligned to the frame (the probe sink
//       of probe_delay.sh). Prints
//           offset<TAB>k<TAB>time<TAB>ms  each marker read on the right
//           garbled<TAB>left|right<TAB>time
//           unfed<TAB>k<TAB>time          a marker on the right but not the left
//       time being seconds from the first frame of the marker's onset on the
//       right, and ms the milliseconds from the onset of the last marker k on
//       the left to it. The first offset must come within WAIT seconds
//       (default 30).
//
// Exit status: 0 when done, 1 when the feeder's FIFO cannot be written, 2 on
// bad use or a file or FIFO that cannot be opened, 3 when the recording ends
// before the stretch or has no marker (on both channels) in WAIT.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sine_breaks.h"

namespace {

constexpr uint64_t rate = 48000;
constexpr uint64_t tone_frequency = 997;
constexpr float level = 0.5f;
constexpr size_t cell_frames = 48;
constexpr size_t code_cells = 1 + 32;
constexpr size_t marker_frames = code_cells * cell_frames;
constexpr size_t block_frames = 240;
constexpr double pi = 3.14159265358979323846;

// Frame n of the signal, into frame[0] (left) and frame[1] (right). The
// sine's phase is taken from 997 n modulo 48000, exactly, however long it
// runs.
void signal_frame(uint64_t n, float* frame)
{
    frame[0] = static_cast<float>(level * std::sin(2 * pi * double(tone_frequency * n % rate) / rate));
    const uint64_t k = n / rate;
    const uint64_t offset = n % rate;
    frame[1] = 0;
    if (k == 0 || offset >= marker_frames)
        return;
    const size_t cell = offset / cell_frames;
    const uint32_t code = static_cast<uint32_t>((k & 0xFFFF) | ((~k & 0xFFFF) << 16));
    frame[1] = cell == 0 || (code >> (cell - 1) & 1) ? level : -level;
}

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

void sleep_until(long double seconds)
{
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(seconds);
    deadline.tv_nsec = static_cast<long>((seconds - deadline.tv_sec) * 1e9L);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The feeder and the listener stand for the two sound cards' clocks, which
// a busy machine must not hold up: a listener that comes late and catches up
// asks the sink for a burst that the stream playing to it may not hold, and
// the server plays silence for the rest. They take the lowest real-time
// priority, above every ordinary process and below the sound server's own
// threads, where the system allows it, and carry on without it where not.
void take_real_time_priority()
{
    sched_param priority{};
    priority.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        std::fprintf(stderr, "clock_signal: no real-time priority (%s); a busy machine can hold it up\n",
                     std::strerror(errno));
}

bool write_all(int fd, const void* data, size_t bytes)
{
    const char* from = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t written = write(fd, from, bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        from += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

// Whether `path` names another file than the one `fd` has open: a pipe
// module loaded again makes a FIFO of its own at the same path.
bool replaced(int fd, const char* path)
{
    struct stat open_one {}, named {};
    if (stat(path, &named) != 0)
        return false;
    return fd < 0 || fstat(fd, &open_one) != 0 || open_one.st_ino != named.st_ino ||
           open_one.st_dev != named.st_dev;
}

// The FIFO of a pipe source that may go away and come back. A block is
// written whole or not at all (it is under PIPE_BUF): one that finds no room
// is dropped, as a card's capture is lost while no one takes it. A pipe
// source reads its FIFO only while a stream records from it, and the FIFO
// would meanwhile keep a fifth of a second of old sound for the first stream
// to come, which no card keeps: once nothing has been read for a while, what
// lies unread is drained before each block, so that the first stream finds
// no more than one block of old sound, and the blocks are short (1 ms). The
// writer holds the FIFO open for reading too, which lets it drain, and keeps
// it from ending when the source does.
constexpr size_t lossy_block_frames = 48;

class lossy_writer {
public:
    explicit lossy_writer(const char* path) : path_(path) {}
    ~lossy_writer()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    bool write_block(const void* data, size_t bytes)
    {
        if (replaced(fd_, path_)) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = open(path_, O_RDWR | O_NONBLOCK);
            unread_after_write_ = 0;
        }
        if (fd_ < 0)
            return false;
        drain_what_no_one_takes();
        ssize_t written;
        do
            written = write(fd_, data, bytes);
        while (written < 0 && errno == EINTR);
        unread_after_write_ = unread();
        return written == static_cast<ssize_t>(bytes);
    }

private:
    // A source that records reads within milliseconds of each block, and
    // may be held up for tens of them on a busy machine.
    static constexpr int writes_unread_before_draining = 100;

    size_t unread() const
    {
        int bytes = 0;
        return ioctl(fd_, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<size_t>(bytes) : 0;
    }

    void drain_what_no_one_takes()
    {
        const size_t waiting = unread();
        writes_unread_ = waiting > 0 && waiting >= unread_after_write_ ? writes_unread_ + 1 : 0;
        if (writes_unread_ < writes_unread_before_draining)
            return;
        char old[1 << 12];
        size_t excess = waiting;
        while (excess > 0) {
            const ssize_t got = read(fd_, old, std::min(excess, sizeof old));
            if (got <= 0)
                return;
            excess -= static_cast<size_t>(got);
        }
    }

    const char* path_;
    int fd_ = -1;
    size_t unread_after_write_ = 0;
    int writes_unread_ = 0;
};

int feed(const char* path, double ppm, bool lossy)
{
    signal(SIGPIPE, SIG_IGN);
    static_assert(lossy_block_frames * sizeof(float[2]) <= PIPE_BUF, "a lossy block is written whole or not at all");
    const size_t frames_a_block = lossy ? lossy_block_frames : block_frames;
    lossy_writer dropping(path);
    int fd = lossy ? -1 : open(path, O_WRONLY);
    if (!lossy && fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    take_real_time_priority();
    const long double frames_per_second = rate * (1 + static_cast<long double>(ppm) / 1e6L);
    const long double start = monotonic_seconds();
    float block[block_frames * 2];
    double late_min = std::numeric_limits<double>::infinity(), late_max = 0;
    for (uint64_t first = 0;; first += frames_a_block) {
        for (size_t i = 0; i < frames_a_block; ++i)
            signal_frame(first + i, block + 2 * i);
        // A card delivers a block once its last frame has been captured.
        const long double deadline = start + (first + frames_a_block) / frames_per_second;
        sleep_until(deadline);
        const size_t bytes = frames_a_block * sizeof(float[2]);
        const bool written = lossy ? dropping.write_block(block, bytes) : write_all(fd, block, bytes);
        if (!lossy && !written) {
            std::fprintf(stderr, "cannot write to %s: %s\n", path, std::strerror(errno));
            return 1;
        }
        const double late = static_cast<double>(monotonic_seconds() - deadline) * 1000;
        late_min = std::fmin(late_min, late);
        late_max = std::fmax(late_max, late);
        const uint64_t k = (first + frames_a_block - 1) / rate;
        if (k >= 1 && k * rate >= first && written) {
            std::printf("mark\t%llu\t%.6Lf\t%.3f\t%.3f\n", static_cast<unsigned long long>(k),
                        start + (k * rate) / frames_per_second, late_min, late_max);
            std::fflush(stdout);
            late_min = std::numeric_limits<double>::infinity();
            late_max = 0;
        }
    }
}

int write_signal(double seconds)
{
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    float frame[2];
    for (uint64_t n = 0; n < frames; ++n) {
        signal_frame(n, frame);
        if (std::fwrite(frame, sizeof frame, 1, stdout) != 1)
            return 1;
    }
    return 0;
}

// Reads markers from the right channel one sample at a time: a marker
// begins at the first sample above half the marker's level after a cell's
// length of quiet, and each cell is read as the mean of its middle half.
class marker_reader {
public:
    // Takes sample n. True when a marker that began at `onset` has just been
    // read; `number` is then its number, or -1 when it could not be read.
    bool next(uint64_t n, float sample, uint64_t& onset, long& number)
    {
        if (cells_.empty()) {
            const bool loud = !(std::fabs(sample) <= level / 2);
            const bool begins = loud && sample > 0 && quiet_ >= cell_frames;
            quiet_ = loud ? 0 : quiet_ + 1;
            if (!begins)
                return false;
            onset_ = n;
        }
        cells_.push_back(sample);
        if (cells_.size() < marker_frames)
            return false;
        onset = onset_;
        number = decode();
        cells_.clear();
        return true;
    }

private:
    long decode() const
    {
        uint32_t code = 0;
        for (size_t cell = 0; cell < code_cells; ++cell) {
            double sum = 0;
            for (size_t i = cell_frames / 4; i < 3 * cell_frames / 4; ++i)
                sum += cells_[cell * cell_frames + i];
            const double mean = sum / (cell_frames / 2);
            if (!(std::fabs(mean) > level / 2) || (cell == 0 && mean < 0))
                return -1;
            if (cell > 0 && mean > 0)
                code |= uint32_t{1} << (cell - 1);
        }
        const uint32_t number = code & 0xFFFF;
        return (code >> 16) == (~number & 0xFFFF) ? static_cast<long>(number) : -1;
    }

    std::vector<float> cells_;
    uint64_t onset_ = 0;
    size_t quiet_ = 0;
};

// Drains what the sink has put into the FIFO `fd` and shrinks it to
// `bytes`: the kernel refuses a size smaller than what the pipe holds, and
// the sink may write again between the two, so it is tried a few times.
// Nothing drained counts: the listener's clock starts with the first frames
// read after it. False when the FIFO could not be shrunk.
bool shrink_pipe(int fd, int bytes)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool shrunk = false;
    char drained[65536];
    for (int attempt = 0; attempt < 100 && !shrunk; ++attempt) {
        while (read(fd, drained, sizeof drained) > 0) {
        }
        shrunk = fcntl(fd, F_SETPIPE_SZ, bytes) >= 0;
    }
    fcntl(fd, F_SETFL, flags);
    if (!shrunk)
        std::fprintf(stderr, "clock_signal: the FIFO could not be shrunk to %d bytes: %s\n", bytes,
                     std::strerror(errno));
    return shrunk;
}

// Where a recording comes from: standard input, as fast as it comes, or a
// pipe sink's FIFO, taken 240 frames at a time at absolute deadlines of
// CLOCK_MONOTONIC, 48000 frames a second, as a sound card with that clock
// would play them. The pipe sink renders as fast as its FIFO is read, and
// keeps the FIFO full: its buffer. The clock starts with the first frames,
// which come once a stream plays to the sink.
class recording_reader {
public:
    // `lossy`: a paced reader whose sink may go away (listen's "lossy");
    // `pipe_bytes`, the size a FIFO opened again is shrunk to (0 to leave it).
    recording_reader(int fd, bool paced, const char* path = nullptr, bool lossy = false, int pipe_bytes = 0)
        : fd_(fd), paced_(paced), path_(path), lossy_(lossy), pipe_bytes_(pipe_bytes),
          bytes_(paced ? block_bytes : 1 << 16)
    {
    }

    // Reads the next frames; false at the end of the recording.
    bool next()
    {
        size_t want = paced_ ? block_bytes : bytes_.size();
        size_t have = held_;
        if (paced_ && frames_ > 0)
            sleep_until(origin_ + static_cast<long double>(frames_ + block_frames) / rate);
        while (have < want) {
            ssize_t got = read(fd_, bytes_.data() + have, want - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (lossy_ && got <= 0) {
                if (play_silence_for_the_rest(have, want))
                    break;
                continue;
            }
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
            if (!paced_)
                break;
        }
        if (paced_ && frames_ == 0)
            origin_ = monotonic_seconds() - static_cast<long double>(block_frames) / rate;
        if (paced_) {
            const long double deadline = origin_ + static_cast<long double>(frames_ + block_frames) / rate;
            late_ = std::fmax(late_, static_cast<double>(monotonic_seconds() - deadline));
        }
        count_ = have / sizeof(float[2]);
        held_ = have - count_ * sizeof(float[2]);
        frames_ += count_;
        return true;
    }

    // The frames of the last read: how many, and frame i of them.
    size_t count() const { return count_; }
    void frame(size_t i, float* out) const { std::memcpy(out, bytes_.data() + i * sizeof(float[2]), sizeof(float[2])); }
    // Moves a partial frame to the front for the next read.
    void keep_partial() { std::memmove(bytes_.data(), bytes_.data() + count_ * sizeof(float[2]), held_); }
    // Frames read so far, and the time of frame n: CLOCK_MONOTONIC seconds
    // when paced, seconds from the first frame when not.
    uint64_t frames() const { return frames_; }
    double time_of(uint64_t n) const { return static_cast<double>(origin_ + static_cast<long double>(n) / rate); }
    // The most milliseconds by which a read ended after its deadline, since
    // the last call.
    double take_late_ms()
    {
        double late = late_ * 1000;
        late_ = 0;
        return late;
    }

private:
    // A card plays silence for what its buffer lacks at the deadline. The
    // clock starts only with the first frames, and a frame half read is
    // waited for. False while waiting; true when the block has been made up
    // with silence (`have` is then `want`).
    bool play_silence_for_the_rest(size_t& have, size_t want)
    {
        if (replaced(fd_, path_)) {
            const int reopened = open(path_, O_RDONLY | O_NONBLOCK);
            if (reopened >= 0) {
                close(fd_);
                fd_ = reopened;
                if (pipe_bytes_ > 0)
                    shrink_pipe(fd_, pipe_bytes_);
            }
        }
        if (frames_ == 0 || have % sizeof(float[2]) != 0) {
            pollfd readable = {fd_, POLLIN, 0};
            poll(&readable, 1, 2);
            return false;
        }
        std::memset(bytes_.data() + have, 0, want - have);
        have = want;
        return true;
    }

    static constexpr size_t block_bytes = block_frames * sizeof(float[2]);
    int fd_;
    bool paced_;
    const char* path_;
    bool lossy_;
    int pipe_bytes_;
    std::vector<char> bytes_;
    size_t held_ = 0;
    size_t count_ = 0;
    uint64_t frames_ = 0;
    long double origin_ = 0;
    double late_ = 0;
};

int listen(const char* path, double seconds, double interval_seconds, double wait_seconds, bool lossy,
           int pipe_bytes)
{
    const uint64_t interval = static_cast<uint64_t>(interval_seconds * rate);
    const uint64_t stretch = static_cast<uint64_t>(seconds * rate);
    const uint64_t wait = static_cast<uint64_t>(wait_seconds * rate);
    if (interval == 0 || stretch == 0)
        return 2;
    const bool paced = std::strcmp(path, "-") != 0;
    const int fd = paced ? open(path, lossy ? O_RDONLY | O_NONBLOCK : O_RDONLY) : 0;
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    if (paced && pipe_bytes > 0 && !shrink_pipe(fd, pipe_bytes))
        return 2;
    if (paced)
        take_real_time_priority();
    recording_reader recording(fd, paced, path, paced && lossy, pipe_bytes);
    sine_breaks finder(tone_frequency, rate, 0.01 * level);
    marker_reader markers;
    std::vector<std::pair<uint64_t, double>> breaks;  // as found, before the stretch too
    std::vector<uint64_t> silent;                     // frames, by interval
    uint64_t zeros = 0;                               // the current run of them
    size_t breaks_printed = 0, breaks_counted = 0;
    bool started = false;
    bool sounded = false;        // the output's first sound was printed
    uint64_t first = 0;          // the stretch's first frame
    uint64_t next_interval = 0;  // the first frame of the interval not yet printed

    while (recording.next()) {
        const uint64_t base = recording.frames() - recording.count();
        for (size_t i = 0; i < recording.count(); ++i) {
            const uint64_t n = base + i;
            float frame[2];
            recording.frame(i, frame);
            double miss = 0;
            if (finder.next(frame[0], miss))
                breaks.emplace_back(n, miss);
            zeros = frame[0] == 0 ? zeros + 1 : 0;
            if (!sounded && frame[0] != 0) {
                sounded = true;
                std::printf("sound\t%.6f\n", recording.time_of(n));
            }
            if (started && zeros >= cell_frames && n >= first) {
                const size_t in = (n - first) / interval;
                silent.resize(std::max(silent.size(), in + 1));
                silent[in] += zeros == cell_frames ? std::min(zeros, n - first + 1) : 1;
            }
            uint64_t onset = 0;
            long number = 0;
            if (!markers.next(n, frame[1], onset, number))
                continue;
            if (!started && number >= 0) {
                started = true;
                first = next_interval = onset;
                recording.take_late_ms();
            }
            if (started && onset < first + stretch) {
                if (number >= 0)
                    std::printf("mark\t%ld\t%.6f\n", number, recording.time_of(onset));
                else
                    std::printf("garbled\t%.6f\n", recording.time_of(onset));
            }
        }
        recording.keep_partial();
        const uint64_t frames = recording.frames();
        if (!started) {
            if (frames > wait)
                return 3;
            continue;
        }
        // Each interval once the recording has passed it, and the markers
        // that begin in the stretch have been read.
        while (next_interval < first + stretch && frames >= next_interval + interval + marker_frames) {
            const uint64_t end = std::min(next_interval + interval, first + stretch);
            size_t in_interval = 0;
            for (; breaks_counted < breaks.size() && breaks[breaks_counted].first < end; ++breaks_counted) {
                if (breaks[breaks_counted].first < next_interval)
                    continue;
                ++in_interval;
                if (breaks_printed++ < 10)
                    std::printf("break\t%.6f\t%.4f\n", recording.time_of(breaks[breaks_counted].first),
                                breaks[breaks_counted].second);
            }
            const size_t index = (next_interval - first) / interval;
            const uint64_t silent_frames = index < silent.size() ? silent[index] : 0;
            std::printf("interval\t%.6f\t%.6f\t%zu\t%.3f\t%.3f\n", recording.time_of(next_interval),
                        recording.time_of(end), in_interval, silent_frames * 1000.0 / rate,
                        recording.take_late_ms());
            std::fflush(stdout);
            next_interval = end;
        }
        if (next_interval >= first + stretch)
            return 0;
    }
    return 3;
}

// Each marker on the right is matched with the last one of its number on the
// left: numbers repeat only after 65536 s, far beyond any delay measured.
int offsets(const char* path, double wait_seconds)
{
    const bool from_stdin = std::strcmp(path, "-") == 0;
    const int fd = from_stdin ? 0 : open(path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    recording_reader recording(fd, false);
    marker_reader fed, heard;
    // The left channel's onsets by marker number, or -1 for none yet.
    std::vector<int64_t> fed_at(65536, -1);
    const uint64_t wait = static_cast<uint64_t>(wait_seconds * rate);
    size_t matched = 0;
    while (recording.next()) {
        const uint64_t base = recording.frames() - recording.count();
        for (size_t i = 0; i < recording.count(); ++i) {
            const uint64_t n = base + i;
            float frame[2];
            recording.frame(i, frame);
            uint64_t onset = 0;
            long number = 0;
            if (fed.next(n, frame[0], onset, number)) {
                if (number >= 0)
                    fed_at[static_cast<size_t>(number)] = static_cast<int64_t>(onset);
                else
                    std::printf("garbled\tleft\t%.6f\n", recording.time_of(onset));
            }
            if (!heard.next(n, frame[1], onset, number))
                continue;
            if (number < 0) {
                std::printf("garbled\tright\t%.6f\n", recording.time_of(onset));
            } else if (fed_at[static_cast<size_t>(number)] < 0) {
                std::printf("unfed\t%ld\t%.6f\n", number, recording.time_of(onset));
            } else {
                const auto frames = static_cast<int64_t>(onset) - fed_at[static_cast<size_t>(number)];
                std::printf("offset\t%ld\t%.6f\t%.3f\n", number, recording.time_of(onset), frames * 1000.0 / rate);
                ++matched;
            }
        }
        recording.keep_partial();
        if (matched == 0 && recording.frames() > wait)
            return 3;
    }
    return matched > 0 ? 0 : 3;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: clock_signal feed FIFO PPM [lossy]\n"
                 "       clock_signal write SECONDS\n"
                 "       clock_signal listen FIFO|- SECONDS INTERVAL [WAIT [lossy]] [pipe=BYTES]\n"
                 "       clock_signal offsets FILE|- [WAIT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    int pipe_bytes = 0;
    if (command == "listen" && std::strncmp(argv[argc - 1], "pipe=", 5) == 0) {
        pipe_bytes = std::atoi(argv[argc - 1] + 5);
        if (pipe_bytes <= 0)
            return usage();
        --argc;
    }
    const bool lossy = std::strcmp(argv[argc - 1], "lossy") == 0;
    const int arguments = argc - (lossy ? 1 : 0);
    if (command == "feed" && arguments == 4)
        return feed(argv[2], std::atof(argv[3]), lossy);
    if (command == "write" && argc == 3)
        return write_signal(std::atof(argv[2]));
    if (command == "listen" && (arguments == 5 || arguments == 6))
        return listen(argv[2], std::atof(argv[3]), std::atof(argv[4]), arguments == 6 ? std::atof(argv[5]) : 30,
                      lossy, pipe_bytes);
    if (command == "offsets" && (argc == 3 || argc == 4))
        return offsets(argv[2], argc == 4 ? std::atof(argv[3]) : 30);
    return usage();
}
