// The audio callbacks allocate nothing, on the test sound server's real
// streams: every allocation made while one of them runs is counted, from the
// first block of each stream on (a stream's first block once set up a watch
// of its own, and the allocator can wait on a lock).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "audio/delay_line.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"
#include "audio/device_streams.h"
#include "miniaudio.h"
#include "tests/counted_allocations.h"

namespace {

// Stands in for capture_data as the device's callback. The flag is thread-local and up only for
// the length of the call, so allocations that miniaudio makes on the same thread between
// callbacks, or other threads make meanwhile, stay out of the count.
void counted_capture(ma_device* device, void* output, const void* input, ma_uint32 frames)
{
    counting_allocations = true;
    capture_data(device, output, input, frames);
    counting_allocations = false;
}

void counted_playback(ma_device* device, void* output, const void* input, ma_uint32 frames)
{
    counting_allocations = true;
    playback_data(device, output, input, frames);
    counting_allocations = false;
}

// A search and its result in one: type and name are set by the caller, id and found are filled in
// by take_if_named.
struct named_device {
    ma_device_type type;
    const char* name;
    ma_device_id id;
    bool found;
};

ma_bool32 take_if_named(ma_context*, ma_device_type type, const ma_device_info* record, void* data)
{
    named_device* wanted = static_cast<named_device*>(data);
    if (type == wanted->type && std::strcmp(record->name, wanted->name) == 0) {
        wanted->id = record->id;
        wanted->found = true;
    }
    // Going on with the enumeration even after a match means that, of two devices with the same
    // type and name, the last one listed wins.
    return MA_TRUE;
}

bool find_named(ma_context* context, named_device* wanted)
{
    // An enumeration can succeed without meeting the name, so both conditions are needed before id
    // may be used.
    return ma_context_enumerate_devices(context, take_if_named, wanted) == MA_SUCCESS && wanted->found;
}

// Only the pointer to the id is stored, so the id must outlive each ma_device_init that uses the
// result.
ma_device_config stream_configuration(ma_device_type type, const ma_device_id* id)
{
    ma_device_config configuration = ma_device_config_init(type);
    configuration.sampleRate = stream_sample_rate;
    if (type == ma_device_type_capture) {
        configuration.capture.pDeviceID = id;
        configuration.capture.format = ma_format_f32;
        configuration.capture.channels = stream_channels;
        configuration.dataCallback = counted_capture;
        configuration.pUserData = &line_writer;
    } else {
        configuration.playback.pDeviceID = id;
        configuration.playback.format = ma_format_f32;
        configuration.playback.channels = stream_channels;
        configuration.dataCallback = counted_playback;
        configuration.pUserData = &line_reader;
    }
    return configuration;
}

TEST(Callbacks, AllocateNothingOnTheSoundServer)
{
#if !COUNTS_ALLOCATIONS
    // GTEST_SKIP returns from the test, so under a sanitizer nothing below runs.
    GTEST_SKIP() << "the sanitizers keep the allocator to themselves";
#endif
    // Naming one backend keeps miniaudio from falling back to another when PulseAudio cannot be
    // reached; the init fails instead.
    ma_backend backend = ma_backend_pulseaudio;
    ma_context context;
    ASSERT_EQ(ma_context_init(&backend, 1, nullptr, &context), MA_SUCCESS);
    named_device input = {ma_device_type_capture, "Monitor of Lagorin_Input", {}, false};
    named_device output = {ma_device_type_playback, "Lagorin_Output", {}, false};
    ASSERT_TRUE(find_named(&context, &input) && find_named(&context, &output));
    ASSERT_EQ(create_delay_line(0.3), MA_SUCCESS);

    ma_device capture, playback;
    ma_device_config capture_configuration = stream_configuration(ma_device_type_capture, &input.id);
    ma_device_config playback_configuration = stream_configuration(ma_device_type_playback, &output.id);
    ASSERT_EQ(ma_device_init(&context, &capture_configuration, &capture), MA_SUCCESS);
    ASSERT_EQ(ma_device_init(&context, &playback_configuration, &playback), MA_SUCCESS);
    // Both streams are prepared between init and start, while no callback runs yet.
    prepare_capture_stream(&capture);
    prepare_output_stream(&playback, 0.1, 0.025);
    ASSERT_EQ(ma_device_start(&capture), MA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    trim_to_delay_at_next_read(false);
    ASSERT_EQ(ma_device_start(&playback), MA_SUCCESS);
    // A second stream on the same output, as a device that comes back opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Uninit ends the device's thread, so the same ma_device can be initialised again, from a
    // configuration whose id pointer still points into output.
    ma_device_uninit(&playback);
    ASSERT_EQ(ma_device_init(&context, &playback_configuration, &playback), MA_SUCCESS);
    prepare_output_stream(&playback, 0.1, 0.025);
    ASSERT_EQ(ma_device_start(&playback), MA_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    // Without this, a playback stream that never ran would pass with a count of zero.
    EXPECT_GT(blocks_moved(ma_device_type_playback), 10u);
    // The devices go first, as their callbacks use the delay line and they belong to the context.
    ma_device_uninit(&playback);
    ma_device_uninit(&capture);
    release_delay_line();
    ma_context_uninit(&context);
    EXPECT_EQ(allocations_counted.load(), 0);
}

}  // namespace
