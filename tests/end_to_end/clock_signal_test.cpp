// The clock signal's listener on recordings of its own signal, with faults
// put in at known places: the clock drift test trusts its markers to time
// the heard delay to the frame, and its break count to show every lost or
// repeated stretch, only because it does so here.
//
// A recording whose check fails is kept, and its path printed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_fields.h"

namespace {

constexpr size_t rate = 48000;

field_lines run(const std::string& arguments, int& status)
{
    return command_fields(std::string(CLOCK_SIGNAL) + " " + arguments, status);
}

// The signal as the feeder writes it, frames of two floats.
std::vector<float> signal_of(double seconds)
{
    char name[] = "/tmp/lagorin-clock-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    int status = 0;
    run("write " + std::to_string(seconds) + " > " + name, status);
    std::vector<float> samples;
    std::FILE* file = std::fopen(name, "rb");
    float frame[2];
    while (file && std::fread(frame, sizeof frame, 1, file) == 1)
        samples.insert(samples.end(), frame, frame + 2);
    if (file)
        std::fclose(file);
    std::remove(name);
    return samples;
}

enum class fault { none, lost, repeated, silence };

TEST(ClockSignal, ListenerTimesEachMarkerToTheFrameAndFindsEachBreak)
{
    // 0.25 s of silence, then the signal: its first marker, at its frame
    // 48000, starts the stretch of 4 s.
    const size_t silence = rate / 4;
    const size_t first_onset = silence + rate;
    const size_t stretch_end = first_onset + 4 * rate;
    const std::vector<float> clean = signal_of(6.5);
    struct {
        const char* what;
        fault kind;
        size_t at;  // frame of the signal
        size_t frames;
    } cases[] = {
        {"clean", fault::none, 0, 0},
        {"one frame lost between markers", fault::lost, 2 * rate + rate / 2 + 7, 1},
        {"10 ms played twice between markers", fault::repeated, 3 * rate + rate / 3, 480},
        {"10 ms of silence put in between markers", fault::silence, 2 * rate + rate / 5, 480},
        // Every cell still loud, the bits after it one cell late.
        {"a cell of marker 3 played twice", fault::repeated, 3 * rate + 10 * 48, 48},
        // The last cell read is the silence after the marker.
        {"a cell of marker 3 lost", fault::lost, 3 * rate + 10 * 48, 48},
        // Ends the stretch a millisecond early, so that marker 5 falls in it.
        {"48 frames lost before marker 5", fault::lost, 4 * rate + 1000, 48},
    };
    for (const auto& c : cases) {
        std::vector<float> sound(2 * silence, 0.0f);
        const size_t at = 2 * c.at, n = 2 * c.frames;
        if (c.kind == fault::none) {
            sound.insert(sound.end(), clean.begin(), clean.end());
        } else {
            sound.insert(sound.end(), clean.begin(), clean.begin() + at);
            if (c.kind == fault::repeated)
                sound.insert(sound.end(), clean.begin() + at - n, clean.begin() + at);
            if (c.kind == fault::silence)
                sound.insert(sound.end(), n, 0.0f);
            sound.insert(sound.end(), clean.begin() + at + (c.kind == fault::lost ? n : 0), clean.end());
        }
        // Where each marker's first frame is now, and which one the fault cut.
        const long shift = c.kind == fault::lost ? -long(c.frames) : c.kind == fault::none ? 0 : long(c.frames);
        std::ostringstream expected;
        for (size_t k = 1; k <= 6; ++k) {
            const size_t start = k * rate, onset = silence + start + (c.kind != fault::none && start > c.at ? shift : 0);
            if (onset >= stretch_end)
                break;
            if (c.kind != fault::none && c.at > start && c.at < start + 33 * 48)
                expected << "garbled " << double(onset) / rate << "\n";
            else
                expected << "mark " << k << " " << double(onset) / rate << "\n";
        }
        const size_t expected_breaks = c.kind == fault::none ? 0 : 1;
        const double expected_silent_ms = c.kind == fault::silence ? 1000.0 * c.frames / rate : 0;

        char name[] = "/tmp/lagorin-clock-XXXXXX";
        int fd = mkstemp(name);
        const bool written = write(fd, sound.data(), sound.size() * sizeof(float)) ==
                             ssize_t(sound.size() * sizeof(float));
        close(fd);
        int status = 0;
        auto lines = run("listen - 4 1 < " + std::string(name), status);

        std::ostringstream heard;
        size_t breaks = 0, intervals = 0;
        double silent_ms = 0;
        bool break_in_place = true;
        // The tone's first frame is a zero of its sine: it sounds from the next.
        const double sound_expected = double(silence + 1) / rate;
        double sound_at = -1;
        for (const auto& line : lines) {
            if (line[0] == "sound" && line.size() == 2)
                sound_at = sound_at < 0 ? std::stod(line[1]) : -2;  // once only
            else if (line[0] == "mark" && line.size() == 3)
                heard << "mark " << line[1] << " " << std::stod(line[2]) << "\n";
            else if (line[0] == "garbled" && line.size() == 2)
                heard << "garbled " << std::stod(line[1]) << "\n";
            else if (line[0] == "interval" && line.size() == 6) {
                ++intervals;
                breaks += std::stoul(line[3]);
                silent_ms += std::stod(line[4]);
            } else if (line[0] == "break" && line.size() == 3) {
                // At the fault's first frame, or within a millisecond after it.
                const double fault_at = double(silence + c.at) / rate, time = std::stod(line[1]);
                break_in_place = break_in_place && time >= fault_at - 1e-5 && time <= fault_at + 0.001;
            }
        }
        const bool right = written && status == 0 && heard.str() == expected.str() && breaks == expected_breaks &&
                           break_in_place && intervals == 4 && silent_ms == expected_silent_ms &&
                           std::fabs(sound_at - sound_expected) < 0.5 / rate;
        EXPECT_TRUE(right) << c.what << ": exit status " << status << ", " << intervals << " intervals, " << breaks
                           << " breaks (expected " << expected_breaks << "), "
                           << silent_ms << " ms silent (expected " << expected_silent_ms << "), sound at "
                           << sound_at << " s (expected " << sound_expected << ")"
                           << (break_in_place ? "" : ", a break away from the fault") << "\nexpected:\n"
                           << expected.str() << "heard:\n"
                           << heard.str() << "kept the recording: " << name;
        if (right)
            std::remove(name);
    }
}

// A recording of the probe sink: the markers as they went in on the left, and
// on the right as they came out `delay` frames later, with frames lost on the
// way at a frame of the signal. The heard delay is read from each marker's
// offset, which must be right to the frame wherever the recording starts, and
// change by exactly what was lost.
TEST(ClockSignal, OffsetsTimeEachMarkerFromLeftToRightToTheFrame)
{
    const std::vector<float> clean = signal_of(6.5);
    const size_t frames = clean.size() / 2;
    struct {
        const char* what;
        size_t lead;   // frames before the signal on the left
        size_t delay;  // frames from the left to the right
        size_t lost_at;
        size_t lost;
        bool left_silent;
    } cases[] = {
        {"a quarter of a second", 1000, 12000, 0, 0, false},
        {"a second and a frame, from an odd frame", 7, 48001, 0, 0, false},
        {"two and a half seconds, from the first frame", 0, 120000, 0, 0, false},
        {"a frame lost between markers 2 and 3", 500, 24000, 2 * rate + 5000, 1, false},
        // Its last ten cells read the silence after it.
        {"10 ms lost inside marker 3", 500, 24000, 3 * rate + 10 * 48, 480, false},
        {"nothing on the left", 500, 24000, 0, 0, true},
    };
    for (const auto& c : cases) {
        const size_t length = c.lead + c.delay + frames;
        std::vector<float> sound(2 * length, 0.0f);
        for (size_t n = 0; n < frames && !c.left_silent; ++n)
            sound[2 * (c.lead + n)] = clean[2 * n + 1];
        for (size_t n = 0, to = c.lead + c.delay; n < frames; ++n) {
            if (c.lost && n >= c.lost_at && n < c.lost_at + c.lost)
                continue;
            sound[2 * to++ + 1] = clean[2 * n + 1];
        }
        std::ostringstream expected;
        for (size_t k = 1; k <= 6; ++k) {
            const size_t in = c.lead + k * rate;
            const size_t out = in + c.delay - (c.lost && c.lost_at < k * rate ? c.lost : 0);
            if (c.lost && c.lost_at > k * rate && c.lost_at < k * rate + 33 * 48)
                expected << "garbled right " << out << "\n";
            else if (c.left_silent)
                expected << "unfed " << k << " " << out << "\n";
            else
                expected << "offset " << k << " " << out << " " << long(out) - long(in) << "\n";
        }

        char name[] = "/tmp/lagorin-clock-XXXXXX";
        int fd = mkstemp(name);
        const bool written = write(fd, sound.data(), sound.size() * sizeof(float)) ==
                             ssize_t(sound.size() * sizeof(float));
        close(fd);
        int status = 0;
        auto lines = run("offsets " + std::string(name), status);

        // Times and offsets as frames, which the printed decimals resolve.
        const auto frames_of = [](const std::string& seconds) { return std::llround(std::stod(seconds) * rate); };
        std::ostringstream heard;
        for (const auto& line : lines) {
            if (line[0] == "offset" && line.size() == 4)
                heard << "offset " << line[1] << " " << frames_of(line[2]) << " "
                      << std::llround(std::stod(line[3]) * rate / 1000) << "\n";
            else if (line[0] == "unfed" && line.size() == 3)
                heard << "unfed " << line[1] << " " << frames_of(line[2]) << "\n";
            else if (line[0] == "garbled" && line.size() == 3)
                heard << "garbled " << line[1] << " " << frames_of(line[2]) << "\n";
            else
                heard << "unexpected line\n";
        }
        const int expected_status = c.left_silent ? 3 : 0;
        const bool right = written && status == expected_status && heard.str() == expected.str();
        EXPECT_TRUE(right) << c.what << ": exit status " << status << " (expected " << expected_status
                           << ")\nexpected (in frames):\n" << expected.str() << "heard:\n" << heard.str()
                           << "kept the recording: " << name;
        if (right)
            std::remove(name);
    }
}

// A recording that ends inside the stretch, or holds no marker in the time
// allowed, gives no figures but exit status 3.
TEST(ClockSignal, ListenerFailsOnATooShortRecording)
{
    int status = 0;
    run("write 3 | " + std::string(CLOCK_SIGNAL) + " listen - 4 1", status);
    EXPECT_EQ(status, 3) << "a recording of 3 s, a stretch of 4 s";
    run("write 3 | " + std::string(CLOCK_SIGNAL) + " listen - 1 1 0.5", status);
    EXPECT_EQ(status, 3) << "the first marker after 1 s, 0.5 s allowed";
}

// With pipe=BYTES the listener drains the sink's FIFO and shrinks it to
// that size before it reads (the output card's buffer of the clock rig), and
// refuses a size that is no size at all.
TEST(ClockSignal, ListenerShrinksItsFifoToTheSizeAsked)
{
    char folder[] = "/tmp/lagorin-clock-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open as the pipe sink holds its FIFO, with more in it than the
    // size asked, which the kernel would refuse to shrink to. Not handed on
    // to the listener, whose recording ends when this closes.
    const int sink = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    const std::vector<char> rendered(20000, 0);
    ASSERT_EQ(write(sink, rendered.data(), rendered.size()), static_cast<ssize_t>(rendered.size()));
    ASSERT_GT(fcntl(sink, F_GETPIPE_SZ), 4096);

    int status = -1;
    std::thread listener([&] { run("listen " + fifo + " 1 1 1 pipe=4096", status); });
    int size = 0;
    for (int wait = 0; wait < 500 && size != 4096; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size = fcntl(sink, F_GETPIPE_SZ);
    }
    // The recording ends with its only writer: no marker, status 3.
    close(sink);
    listener.join();
    EXPECT_EQ(size, 4096) << "the FIFO's size once the listener had it";
    EXPECT_EQ(status, 3);

    run("listen " + fifo + " 1 1 1 pipe=0", status);
    EXPECT_EQ(status, 2) << "pipe=0";
    std::remove(fifo.c_str());
    rmdir(folder);
}

}  // namespace
