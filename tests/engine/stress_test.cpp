// Many starts and stops, the largest delay, and a delay that memory cannot
// hold, on the audio library's null devices.

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "engine_checks.h"
#include "null_backend.h"

namespace {

int cycles()
{
    return std::getenv("LAGORIN_LONG_TESTS") ? 1000 : 100;
}

int thread_count()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The process's size in address space and in memory, in megabytes.
long mapped_megabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

long resident_megabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

void set_delay(double seconds)
{
    view.delay_seconds = seconds;
}

// A short WAV file, so that some skips end by themselves.
std::string write_short_wav()
{
    std::string path = "/tmp/lagorin-stress-" + std::to_string(getpid()) + ".wav";
    FILE* file = std::fopen(path.c_str(), "wb");
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36 + 192, 0, 0, 0, 'W', 'A', 'V', 'E',
                                      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                      0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0,
                                      'd', 'a', 't', 'a', 192, 0, 0, 0};
    std::fwrite(header, 1, sizeof header, file);
    std::vector<unsigned char> silence(192, 0);
    std::fwrite(silence.data(), 1, silence.size(), file);
    std::fclose(file);
    return path;
}

class Stress : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_null_devices();
        set_delay(0.02);
    }
};

// Every start opens two devices with a thread each; every stop must close
// them, and the delay line must go with them.
// Threads of the process once one device has come and gone; runtimes may
// start a helper thread of their own on first use.
int settled_thread_count()
{
    press_play();
    press_play();
    run_event_loop_for(0.05);
    return thread_count();
}

TEST_F(Stress, PlayAndStopManyTimesLeavesNothingOpen)
{
    const int threads_before = settled_thread_count();
    for (int cycle = 0; cycle < cycles(); ++cycle) {
        press_play();
        ASSERT_TRUE(playing) << "cycle " << cycle;
        if (cycle % 10 == 0)
            run_event_loop_for(0.03);  // now and then long enough to start the output
        press_play();
        ASSERT_FALSE(device_open(capture_device) || device_open(playback_device));
        ASSERT_EQ(delay_line_capacity(), 0u);
    }
    run_event_loop_for(0.05);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_TRUE(take_alerts().empty());
}

// Blocks each device moves after it comes back, before the next goes.
constexpr unsigned blocks_to_move = 4;

// Devices that go away and come back while playing: each is closed and
// opened again by the tick's watch, and nothing is left behind.
TEST_F(Stress, DevicesGoAndComeBackManyTimes)
{
    static bool tick_armed = false;
    if (!tick_armed) {
        Fl::add_timeout(0.01, tick, nullptr);
        tick_armed = true;
    }
    const int threads_before = settled_thread_count();
    const int losses_before = view.input_losses + view.output_losses;
    press_play();
    ASSERT_TRUE(event_loop_until([] { return ma_device_is_started(&playback_device) != 0; }, 5.0));
    for (int cycle = 0; cycle < cycles(); ++cycle) {
        ma_device* device = cycle % 2 == 0 ? &capture_device : &playback_device;
        ma_device_stop(device);
        auto back = [] {
            return ma_device_is_started(&capture_device) && ma_device_is_started(&playback_device);
        };
        ASSERT_TRUE(event_loop_until(back, 5.0)) << "cycle " << cycle;
        // A device that goes again before it has moved a few blocks since it
        // came back counts as failing at once and is looked for less and less
        // often; these come and go while moving sound, which a slow machine
        // (a sanitizer's build beside other tests) may not have done yet.
        static unsigned input_blocks_at_return, output_blocks_at_return;
        input_blocks_at_return = blocks_moved(ma_device_type_capture);
        output_blocks_at_return = blocks_moved(ma_device_type_playback);
        auto moving = [] {
            return blocks_moved(ma_device_type_capture) - input_blocks_at_return >= blocks_to_move &&
                   blocks_moved(ma_device_type_playback) - output_blocks_at_return >= blocks_to_move;
        };
        ASSERT_TRUE(event_loop_until(moving, 5.0)) << "cycle " << cycle;
    }
    EXPECT_EQ(view.input_losses + view.output_losses - losses_before, cycles());
    press_play();
    ASSERT_FALSE(device_open(capture_device) || device_open(playback_device));
    run_event_loop_for(0.05);
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_TRUE(take_alerts().empty());
}

TEST_F(Stress, SkipManyTimesBetweenPlayAndStop)
{
    const std::string path = write_short_wav();
    view.skip_file = path;
    const int threads_before = settled_thread_count();
    for (int cycle = 0; cycle < cycles(); ++cycle) {
        if (cycle % 2 == 0)
            press_play();
        press_skip();
        ASSERT_TRUE(view.skip_lit) << "cycle " << cycle;
        if (cycle % 3 == 0) {
            // Let the file end by itself and its notice end the skip.
            run_event_loop_for(0.05);
        } else {
            press_skip();
        }
        if (cycle % 2 == 1)
            press_play();
    }
    if (ma_device_is_started(&skip_device))
        press_skip();
    if (playing)
        press_play();
    run_event_loop_for(0.1);
    EXPECT_FALSE(device_open(skip_device));
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_TRUE(take_alerts().empty());
    std::remove(path.c_str());
}

// The slider's largest delay holds a little under 1.25 GB, taken at Play and
// given back at Stop.
TEST_F(Stress, LargestDelayPlaysAndStopFreesItsMemory)
{
    // One malloc arena for every thread: a device thread's first allocation
    // would otherwise map an arena of 64 MB of its own whenever it comes,
    // before or after the count taken while playing.
    mallopt(M_ARENA_MAX, 1);
    const long mapped_before = mapped_megabytes();
    set_delay(3240);
    press_play();
    ASSERT_TRUE(playing) << (take_alerts().empty() ? "" : "alert shown");
    EXPECT_EQ(delay_line_capacity(), 3240ull * 48000);
    const long mapped_playing = mapped_megabytes();
    EXPECT_GT(mapped_playing - mapped_before, 1180);
    run_event_loop_for(0.05);
    press_play();
    EXPECT_FALSE(playing);
    EXPECT_GT(mapped_playing - mapped_megabytes(), 1180);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A delay that the memory left cannot hold: the user is told, nothing is
// opened, and the next Play with a delay that fits works. Run in a child with
// a cap on its address space. (Sanitizer runtimes reserve more address space
// than any such cap allows, so sanitized builds leave this case out.)
TEST_F(Stress, DelayThatMemoryCannotHoldIsRefusedClearly)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit cap = {512ul << 20, 512ul << 20};
        cap.rlim_cur += static_cast<rlim_t>(resident_megabytes()) << 20;
        cap.rlim_max = cap.rlim_cur;
        setrlimit(RLIMIT_AS, &cap);
        set_delay(3240);
        press_play();
        std::vector<std::string> alerts = take_alerts();
        bool told = alerts.size() == 1 &&
                    alerts[0].rfind("There is not enough memory for a delay of 3240 seconds.", 0) == 0;
        bool untouched = !playing && !device_open(capture_device) && !view.play_lit &&
                         delay_line_capacity() == 0 && !view.playing;
        set_delay(1.0);
        press_play();
        bool recovered = playing;
        _exit(told && untouched && recovered ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
