// A data race that ThreadSanitizer must report: a playback device on the
// PulseAudio server reads, in its data callback, a plain variable that the
// main thread writes while the device runs, with nothing ordering the two.
//
// The audio library calls the callback from the sound server's client
// library, whose main loop runs on the device's thread, so the callback's
// stack in the report holds a frame of libpulse. A suppression naming that
// library as a whole hides the report, as it would hide every race in
// Lagorin's own callbacks; callback_race.sh runs this program with the
// suite's suppression file and fails when nothing is reported.
//
// Exit status: 1 when no PulseAudio device opens or the callback never sees
// the write; otherwise 0, which ThreadSanitizer turns into its own exit code
// when it has reported (or the process ends at the report under
// halt_on_error).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "miniaudio.h"

// The race: written by the main thread once blocks flow, then read by the
// callback on the device's thread. Not static, so that every access stays.
float racing_gain = 1.0f;

// Tells the callback that racing_gain has been written. Relaxed on both sides
// on purpose: it orders nothing, so the callback's read is not ordered after
// the main thread's write; and the callback reads racing_gain only after it,
// so the report is made at the callback's read and shows the callback's stack.
static std::atomic<bool> gain_written{false};

// Device's thread to main thread: how far the callback got.
static std::atomic<int> blocks_played{0};
static std::atomic<bool> write_seen{false};

// Device's thread. Apart from the deliberate race, as any callback should be:
// no allocation, no lock, no blocking. The output arrives silent and stays so.
static void racing_callback(ma_device*, void*, const void*, ma_uint32)
{
    if (gain_written.load(std::memory_order_relaxed) && racing_gain != 1.0f)
        write_seen.store(true, std::memory_order_release);
    blocks_played.fetch_add(1, std::memory_order_release);
}

// Waits up to ten seconds for `done` to hold.
template <typename Condition> static bool wait_for(Condition done)
{
    for (int tries = 0; tries < 1000; ++tries) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int main()
{
    // PulseAudio alone: on any other backend the callback would not run
    // under the sound server's client library, and the test would show nothing.
    const ma_backend backends[] = {ma_backend_pulseaudio};
    ma_context context;
    if (ma_context_init(backends, 1, nullptr, &context) != MA_SUCCESS) {
        std::fprintf(stderr, "no PulseAudio context\n");
        return 1;
    }
    ma_device_config configuration = ma_device_config_init(ma_device_type_playback);
    configuration.playback.format = ma_format_f32;
    configuration.playback.channels = 2;
    configuration.sampleRate = 48000;
    configuration.dataCallback = racing_callback;
    ma_device device;
    if (ma_device_init(&context, &configuration, &device) != MA_SUCCESS) {
        std::fprintf(stderr, "no PulseAudio playback device\n");
        ma_context_uninit(&context);
        return 1;
    }
    int status = 1;
    if (ma_device_start(&device) != MA_SUCCESS) {
        std::fprintf(stderr, "the playback device did not start\n");
    } else if (!wait_for([] { return blocks_played.load(std::memory_order_acquire) > 2; })) {
        std::fprintf(stderr, "the data callback did not run\n");
    } else {
        racing_gain = 0.5f;
        gain_written.store(true, std::memory_order_relaxed);
        if (wait_for([] { return write_seen.load(std::memory_order_acquire); })) {
            std::printf("the data callback read the main thread's write\n");
            status = 0;
        } else {
            std::fprintf(stderr, "the data callback never read the main thread's write\n");
        }
    }
    ma_device_uninit(&device);
    ma_context_uninit(&context);
    return status;
}
