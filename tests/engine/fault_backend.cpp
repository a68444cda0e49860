#include "fault_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "null_backend.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr ma_uint32 default_channels = 2;
constexpr ma_uint32 default_sample_rate = 48000;
constexpr ma_uint32 default_period_milliseconds = 10;  // the null backend's low-latency period
constexpr ma_uint32 default_period_count = 3;
constexpr float signal_level = 0.5f;
constexpr ma_uint64 square_half_period_frames = 24;  // 1 kHz at 48 kHz

// What the backend keeps of an open device. Between init and uninit only the
// device's own thread touches it: the library starts, stops, reads and writes
// a device of a blocking backend on its worker thread, which it creates after
// the init and joins before the uninit.
struct open_device {
    ma_uint32 channels;
    ma_uint32 sample_rate;
    steady::time_point started;
    ma_uint64 frames_since_start = 0;
    ma_uint64 signal_frame = 0;  // where the square wave is, kept across starts
};

struct armed_fault {
    fault_plan plan;
    int events_to_go;
};

// The GUI thread arms faults and opens devices; device threads look both up.
std::mutex state_lock;
std::vector<armed_fault> armed;                      // guarded by state_lock
std::map<const ma_device*, open_device*> open_devices;  // guarded by state_lock
// Held calls wait on held_changed for the count of releases to move on.
std::condition_variable held_changed;
int calls_held = 0;     // guarded by state_lock
unsigned releases = 0;  // guarded by state_lock

// Whether this event (`fault` being the failure it could become) on `device`
// (null for a listing) is the one an armed fault waits for. Counts it for
// every fault that matches.
bool fault_hits(device_fault fault, const ma_device* device)
{
    std::lock_guard<std::mutex> hold(state_lock);
    bool hit = false;
    for (auto it = armed.begin(); it != armed.end();) {
        const fault_plan& plan = it->plan;
        // A plan's device test runs only for events of its kind: a test may
        // count the events by it.
        if (plan.fault == fault &&
            (device == nullptr ||
             (plan.direction == device->type && (!plan.device || plan.device(device)))) &&
            --it->events_to_go <= 0) {
            hit = true;
            it = plan.every ? it + 1 : armed.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

open_device* find_open_device(const ma_device* device)
{
    std::lock_guard<std::mutex> hold(state_lock);
    auto found = open_devices.find(device);
    return found == open_devices.end() ? nullptr : found->second;
}

// Waits until the device has had time to record (capture) or play out
// (playback) `frames` more; false when it is being stopped meanwhile.
bool wait_for_frames(ma_device* device, open_device& state, ma_uint32 frames)
{
    ma_uint64 frames_due = state.frames_since_start;
    if (device->type == ma_device_type_capture)
        frames_due += frames;  // a frame can be read once it has been recorded
    const steady::time_point due =
        state.started + std::chrono::duration_cast<steady::duration>(
                            std::chrono::duration<double>(double(frames_due) / state.sample_rate));
    for (;;) {
        if (ma_device_get_state(device) != ma_device_state_started)
            return false;
        steady::time_point now = steady::now();
        if (now >= due)
            return true;
        std::this_thread::sleep_for(std::min<steady::duration>(due - now, std::chrono::milliseconds(2)));
    }
}

ma_result context_uninit(ma_context*)
{
    return MA_SUCCESS;
}

void describe(ma_device_type type, ma_device_info* info)
{
    std::snprintf(info->name, sizeof info->name, "%s",
                  type == ma_device_type_capture ? "Test Capture Device" : "Test Playback Device");
    info->isDefault = MA_TRUE;
    info->nativeDataFormats[0].format = ma_format_f32;
    info->nativeDataFormats[0].channels = 0;  // any
    info->nativeDataFormats[0].sampleRate = 0;
    info->nativeDataFormats[0].flags = 0;
    info->nativeDataFormatCount = 1;
}

void wait_as_if_slow()
{
    std::this_thread::sleep_for(std::chrono::duration<double>(slow_call_seconds));
}

// A call held by a held fault: it waits here, on whatever thread made it,
// until the test releases it.
void hold_if(device_fault fault, const ma_device* device)
{
    if (!fault_hits(fault, device))
        return;
    std::unique_lock<std::mutex> hold(state_lock);
    const unsigned release = releases;
    ++calls_held;
    held_changed.notify_all();
    held_changed.wait(hold, [release] { return releases != release; });
    --calls_held;
}

ma_result enumerate_devices(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data)
{
    if (fault_hits(device_fault::listing_is_slow, nullptr))
        wait_as_if_slow();
    for (ma_device_type type : {ma_device_type_playback, ma_device_type_capture}) {
        ma_device_info info{};
        describe(type, &info);
        if (!callback(context, type, &info, user_data))
            break;
    }
    return MA_SUCCESS;
}

ma_result get_device_info(ma_context*, ma_device_type type, const ma_device_id*, ma_device_info* info)
{
    describe(type, info);
    return MA_SUCCESS;
}

ma_result device_init(ma_device* device, const ma_device_config*, ma_device_descriptor* playback,
                      ma_device_descriptor* capture)
{
    if (device->type != ma_device_type_capture && device->type != ma_device_type_playback)
        return MA_DEVICE_TYPE_NOT_SUPPORTED;
    if (fault_hits(device_fault::init_fails, device))
        return MA_FAILED_TO_OPEN_BACKEND_DEVICE;
    if (fault_hits(device_fault::init_is_slow, device))
        wait_as_if_slow();
    hold_if(device_fault::init_is_held, device);

    // Whatever is asked, in 32-bit float; the library converts the rest.
    ma_device_descriptor* descriptor = device->type == ma_device_type_capture ? capture : playback;
    descriptor->format = ma_format_f32;
    if (descriptor->channels == 0)
        descriptor->channels = default_channels;
    if (descriptor->sampleRate == 0)
        descriptor->sampleRate = default_sample_rate;
    if (descriptor->channelMap[0] == MA_CHANNEL_NONE)
        ma_channel_map_init_standard(ma_standard_channel_map_default, descriptor->channelMap,
                                     MA_MAX_CHANNELS, descriptor->channels);
    if (descriptor->periodSizeInFrames == 0) {
        ma_uint32 milliseconds = descriptor->periodSizeInMilliseconds ? descriptor->periodSizeInMilliseconds
                                                                      : default_period_milliseconds;
        descriptor->periodSizeInFrames = milliseconds * descriptor->sampleRate / 1000;
    }
    if (descriptor->periodCount == 0)
        descriptor->periodCount = default_period_count;

    auto* state = new open_device{descriptor->channels, descriptor->sampleRate, {}};
    std::lock_guard<std::mutex> hold(state_lock);
    open_devices[device] = state;
    return MA_SUCCESS;
}

ma_result device_uninit(ma_device* device)
{
    hold_if(device_fault::uninit_is_held, device);
    std::lock_guard<std::mutex> hold(state_lock);
    auto found = open_devices.find(device);
    if (found != open_devices.end()) {
        delete found->second;
        open_devices.erase(found);
    }
    return MA_SUCCESS;
}

ma_result device_start(ma_device* device)
{
    if (fault_hits(device_fault::start_fails, device))
        return MA_FAILED_TO_START_BACKEND_DEVICE;
    if (fault_hits(device_fault::start_is_slow, device))
        wait_as_if_slow();
    hold_if(device_fault::start_is_held, device);
    open_device* state = find_open_device(device);
    state->started = steady::now();
    state->frames_since_start = 0;
    return MA_SUCCESS;
}

// Returning success lets the library send the stopped notification, whether
// the stop was asked for or followed a failed period.
ma_result device_stop(ma_device* device)
{
    hold_if(device_fault::stop_is_held, device);
    return MA_SUCCESS;
}

// A failed period ends the library's device loop: the device has gone.
ma_result device_read(ma_device* device, void* frames, ma_uint32 frame_count, ma_uint32* frames_read)
{
    *frames_read = 0;
    if (fault_hits(device_fault::stops_on_its_own, device))
        return MA_NO_DEVICE;
    open_device& state = *find_open_device(device);
    if (!wait_for_frames(device, state, frame_count))
        return MA_SUCCESS;
    float* sample = static_cast<float*>(frames);
    for (ma_uint32 frame = 0; frame < frame_count; ++frame, ++state.signal_frame) {
        float value = (state.signal_frame / square_half_period_frames) % 2 ? -signal_level
                                                                            : signal_level;
        std::fill_n(sample, state.channels, value);
        sample += state.channels;
    }
    state.frames_since_start += frame_count;
    *frames_read = frame_count;
    return MA_SUCCESS;
}

ma_result device_write(ma_device* device, const void*, ma_uint32 frame_count, ma_uint32* frames_written)
{
    *frames_written = 0;
    if (fault_hits(device_fault::stops_on_its_own, device))
        return MA_NO_DEVICE;
    open_device& state = *find_open_device(device);
    if (!wait_for_frames(device, state, frame_count))
        return MA_SUCCESS;
    state.frames_since_start += frame_count;
    *frames_written = frame_count;
    return MA_SUCCESS;
}

ma_result context_init(ma_context*, const ma_context_config*, ma_backend_callbacks* callbacks)
{
    callbacks->onContextInit = context_init;
    callbacks->onContextUninit = context_uninit;
    callbacks->onContextEnumerateDevices = enumerate_devices;
    callbacks->onContextGetDeviceInfo = get_device_info;
    callbacks->onDeviceInit = device_init;
    callbacks->onDeviceUninit = device_uninit;
    callbacks->onDeviceStart = device_start;
    callbacks->onDeviceStop = device_stop;
    // Blocking reads and writes: the library runs each device's loop on a
    // thread of its own, as it does for the null backend.
    callbacks->onDeviceRead = device_read;
    callbacks->onDeviceWrite = device_write;
    callbacks->onDeviceDataLoop = nullptr;
    return MA_SUCCESS;
}

}  // namespace

void arm_fault(const fault_plan& plan)
{
    std::lock_guard<std::mutex> hold(state_lock);
    armed.push_back({plan, plan.nth});
}

int faults_pending()
{
    std::lock_guard<std::mutex> hold(state_lock);
    return static_cast<int>(armed.size());
}

void clear_faults()
{
    std::lock_guard<std::mutex> hold(state_lock);
    armed.clear();
    ++releases;
    held_changed.notify_all();
}

bool wait_for_held_calls(int count, double seconds)
{
    std::unique_lock<std::mutex> hold(state_lock);
    return held_changed.wait_for(hold, std::chrono::duration<double>(seconds),
                                 [count] { return calls_held >= count; });
}

void release_held_calls()
{
    std::lock_guard<std::mutex> hold(state_lock);
    ++releases;
    held_changed.notify_all();
}

bool stop_on_its_own(ma_device* device, double seconds)
{
    if (!ma_device_is_started(device))
        return false;
    arm_fault({device_fault::stops_on_its_own, device->type, 1,
               [device](const ma_device* candidate) { return candidate == device; }});
    const steady::time_point end = steady::now() + std::chrono::duration_cast<steady::duration>(
                                                       std::chrono::duration<double>(seconds));
    while (ma_device_get_state(device) != ma_device_state_stopped) {
        if (steady::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void set_up_fault_devices()
{
    ma_context_config configuration = ma_context_config_init();
    configuration.custom.onContextInit = context_init;
    set_up_test_devices(ma_backend_custom, &configuration, "Test");
    clear_faults();
}
