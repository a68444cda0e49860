// The skip player on the audio library's null devices.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "engine_checks.h"
#include "null_backend.h"

namespace {

std::string temp_path(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/lagorin-skip-" + std::to_string(getpid()) + "-" + name;
}

void put_u32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_u16(std::vector<unsigned char>& out, uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

std::string write_file(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::string path = temp_path(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

// The RIFF header, a 16-byte format chunk and the data chunk's header.
std::vector<unsigned char> wav_header(uint16_t format_tag, uint16_t channels, uint32_t rate,
                                      uint32_t bytes_per_second, uint16_t block_bytes,
                                      uint16_t bits_per_sample, uint32_t data_size)
{
    std::vector<unsigned char> bytes;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put_u32(bytes, 36 + data_size);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(bytes, 16);
    put_u16(bytes, format_tag);
    put_u16(bytes, channels);
    put_u32(bytes, rate);
    put_u32(bytes, bytes_per_second);
    put_u16(bytes, block_bytes);
    put_u16(bytes, bits_per_sample);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put_u32(bytes, data_size);
    return bytes;
}

// A 16-bit PCM WAV file of `frames` frames of a quiet square wave.
std::vector<unsigned char> wav_bytes(uint32_t rate, uint16_t channels, uint32_t frames)
{
    uint32_t data_size = frames * channels * 2;
    std::vector<unsigned char> bytes = wav_header(1, channels, rate, rate * channels * 2,
                                                  static_cast<uint16_t>(channels * 2), 16, data_size);
    for (uint32_t f = 0; f < frames * channels; ++f)
        put_u16(bytes, (f / 50) % 2 ? 3000 : static_cast<uint16_t>(-3000));
    return bytes;
}

std::string write_wav(const std::string& name, uint32_t rate, uint16_t channels, uint32_t frames)
{
    return write_file(name, wav_bytes(rate, channels, frames));
}

// A mono MS-ADPCM file of two blocks, the second of which names
// `second_predictor` (the format has seven) and holds `second_nibbles` in
// every byte.
std::vector<unsigned char> ms_adpcm_bytes(uint8_t second_predictor, uint8_t second_nibbles = 0x12)
{
    const uint16_t ms_adpcm = 2, block_bytes = 64, header_bytes = 7;
    std::vector<unsigned char> bytes = wav_header(ms_adpcm, 1, 8000, 4096, block_bytes, 4,
                                                  2 * block_bytes);
    const struct {
        uint8_t predictor, nibbles;
    } blocks[] = {{0, 0x12}, {second_predictor, second_nibbles}};
    for (const auto& block : blocks) {
        bytes.push_back(block.predictor);
        put_u16(bytes, 16);  // the step size
        put_u16(bytes, 0);   // the first two samples
        put_u16(bytes, 0);
        bytes.insert(bytes.end(), block_bytes - header_bytes, block.nibbles);
    }
    return bytes;
}

// A mono MS-ADPCM file whose data chunk cuts its second block short just as
// the step size has grown as far as it can without overflowing; the byte
// after the chunk would overflow it. The library's decoder decodes that byte
// too, after the sound's last frame, since the block goes on.
std::vector<unsigned char> ms_adpcm_bytes_ending_on_the_largest_step()
{
    const size_t header_bytes = 44, data_bytes = 64 + 32;
    std::vector<unsigned char> bytes = ms_adpcm_bytes(0);
    bytes.resize(header_bytes + data_bytes);
    bytes[4] = static_cast<unsigned char>(36 + data_bytes);  // the RIFF size
    bytes[40] = static_cast<unsigned char>(data_bytes);      // the data chunk's size
    // A step of 16 trebles with every nibble of 8: eleven times, to 2834352.
    const unsigned char growing[] = {0x08, 0x88, 0x88, 0x88, 0x88, 0x88};
    std::copy(std::begin(growing), std::end(growing), bytes.end() - sizeof growing);
    bytes.push_back(0x88);
    return bytes;
}

bool skip_device_open()
{
    return ma_device_get_state(&skip_device) != ma_device_state_uninitialized;
}

class SkipPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_null_devices();
        long_file = write_wav("long.wav", 48000, 2, 48000 * 30);
    }
    void TearDown() override
    {
        if (ma_device_is_started(&skip_device))
            press_skip();
        run_event_loop_for(0.02);
        std::remove(long_file.c_str());
    }
    std::string long_file;
};

TEST_F(SkipPlayer, SkipMutesTheDelayedOutputAndASecondPressEndsIt)
{
    view.skip_file = long_file;
    press_skip();
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_TRUE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 0.0f);

    press_skip();
    EXPECT_FALSE(skip_device_open());
    EXPECT_FALSE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 1.0f);
}

// A short mono file at another rate plays converted, then its end notice ends
// the skip: device closed, delayed output back, button out.
TEST_F(SkipPlayer, FileShorterThanAPeriodEndsTheSkipByItself)
{
    std::string path = write_wav("short.wav", 44100, 1, 100);
    view.skip_file = path;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_EQ(skip_decoder.outputSampleRate, 48000u);
    EXPECT_EQ(skip_decoder.outputChannels, 2u);

    EXPECT_TRUE(event_loop_until([] { return !view.skip_lit; }, 5.0));
    EXPECT_FALSE(skip_device_open());
    EXPECT_EQ(delayed_output_volume(), 1.0f);
    EXPECT_TRUE(take_alerts().empty());
    std::remove(path.c_str());
}

TEST_F(SkipPlayer, RefusesWhatItCannotOpenAndLeavesTheOutputAlone)
{
    std::string text = write_file("notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
    // An MP3 frame header behind an ID3 tag: the decoder has no MP3 support.
    std::string mp3 = write_file("song.wav", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64});
    std::string truncated = write_file("cut.wav", {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'});
    // Well-formed files whose format the decoder cannot convert: the library
    // frees a pointer it does not own on these unless they are caught first.
    std::string no_channels = write_wav("none.wav", 48000, 0, 1);
    std::string many_channels = write_wav("many.wav", 48000, 256, 1);
    // A format chunk whose size wraps below zero in the library's reader: it
    // seeks back to the chunk and reads it again, for ever, unless caught first.
    std::vector<unsigned char> looping_bytes = wav_bytes(48000, 2, 100);
    const unsigned char wrapping_size[] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(wrapping_size), std::end(wrapping_size), looping_bytes.begin() + 16);
    looping_bytes.insert(looping_bytes.begin() + 36, {0, 0});  // the extension's size
    std::string looping = write_file("looping.wav", looping_bytes);
    // The library's MS-ADPCM decoder would read past its table of predictors,
    // or let a step size that triples with every nibble overflow, also in the
    // byte it decodes after the sound's end.
    std::string bad_predictor = write_file("predictor.wav", ms_adpcm_bytes(7));
    std::string growing_step = write_file("step.wav", ms_adpcm_bytes(0, 0x88));
    std::string step_after_the_end = write_file("after.wav", ms_adpcm_bytes_ending_on_the_largest_step());
    struct {
        std::string path;
        std::string alert;
    } cases[] = {
        {"", "Cannot open file: "},
        {"/nonexistent/lagorin.wav", "Cannot open file: /nonexistent/lagorin.wav"},
        {text, "Cannot open file: " + text},
        {mp3, "Cannot open file: " + mp3},
        {truncated, "Cannot open file: " + truncated},
        {"%s%n", "Cannot open file: %s%n"},
        {no_channels, "Cannot open file: " + no_channels},
        {many_channels, "Cannot open file: " + many_channels},
        {looping, "Cannot open file: " + looping},
        {bad_predictor, "Cannot open file: " + bad_predictor},
        {growing_step, "Cannot open file: " + growing_step},
        {step_after_the_end, "Cannot open file: " + step_after_the_end},
    };
    ma_device_set_master_volume(&playback_device, 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.skip_file = c.path;
        press_skip();
        EXPECT_EQ(take_alerts(), std::vector<std::string>{c.alert});
        EXPECT_FALSE(view.skip_lit);
        EXPECT_FALSE(skip_device_open());
        EXPECT_EQ(delayed_output_volume(), 1.0f);
    }
    for (const std::string& path : {text, mp3, truncated, no_channels, many_channels, looping,
                                     bad_predictor, growing_step, step_after_the_end})
        std::remove(path.c_str());
}

TEST_F(SkipPlayer, PlaysMsAdpcmUpToTheLastPredictor)
{
    std::string path = write_file("adpcm.wav", ms_adpcm_bytes(6));
    view.skip_file = path;
    press_skip();
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_TRUE(ma_device_is_started(&skip_device));
    std::remove(path.c_str());
}

TEST_F(SkipPlayer, RefusesWithoutAnOutputDevice)
{
    view.skip_file = long_file;
    view.output = nullptr;
    press_skip();
    auto alerts = take_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("No output device is selected.", 0), 0u);
    EXPECT_FALSE(view.skip_lit);
    EXPECT_FALSE(skip_device_open());
}

// End notices of a skip that has ended must not end the next one.
TEST_F(SkipPlayer, LeftoverEndNoticesDoNotEndALaterSkip)
{
    std::string path = write_wav("tiny.wav", 48000, 2, 10);
    view.skip_file = path;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    // Let the file end and notices pile up without handling them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press_skip();  // ends it by hand
    EXPECT_FALSE(skip_device_open());

    view.skip_file = long_file;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    run_event_loop_for(0.1);  // the old notices are handled now
    EXPECT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_TRUE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 0.0f);
    std::remove(path.c_str());
}

// A skip device that stopped on its own (its output went away) is closed by
// the next press, which then starts the file again.
TEST_F(SkipPlayer, RecoversFromASkipDeviceThatStoppedOnItsOwn)
{
    view.skip_file = long_file;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    ma_device_stop(&skip_device);
    EXPECT_EQ(delayed_output_volume(), 0.0f);

    press_skip();
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_TRUE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 0.0f);
}

// The watch ends a skip whose device stopped on its own at once, as the end of
// the file would: the delayed output is heard again and Skip goes out. The
// next press plays the file from its start.
TEST_F(SkipPlayer, ASkipDeviceThatStoppedOnItsOwnEndsTheSkip)
{
    view.skip_file = long_file;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    run_event_loop_for(0.1);
    // The decoder is read only once its device thread has stopped reading it.
    ma_device_stop(&skip_device);
    ma_uint64 cursor = 0;
    ma_decoder_get_cursor_in_pcm_frames(&skip_decoder, &cursor);
    ASSERT_GT(cursor, 0u);

    watch_skip_device();
    EXPECT_FALSE(skip_device_open());
    EXPECT_FALSE(skip_in_progress());
    EXPECT_FALSE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 1.0f);

    press_skip();
    EXPECT_TRUE(take_alerts().empty());
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_TRUE(view.skip_lit);
    ma_device_stop(&skip_device);
    ma_decoder_get_cursor_in_pcm_frames(&skip_decoder, &cursor);
    EXPECT_LT(cursor, 48000u / 2);  // from the start again
    watch_skip_device();
    EXPECT_FALSE(skip_device_open());
}

// A skip that plays on is left alone by the watch.
TEST_F(SkipPlayer, TheWatchLeavesARunningSkipAlone)
{
    view.skip_file = long_file;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    watch_skip_device();
    EXPECT_TRUE(ma_device_is_started(&skip_device));
    EXPECT_TRUE(view.skip_lit);
    EXPECT_EQ(delayed_output_volume(), 0.0f);
}

// Play started during a skip is heard: creating the output resets its volume.
TEST_F(SkipPlayer, PlayStartedDuringASkipIsNotMuted)
{
    view.skip_file = long_file;
    press_skip();
    ASSERT_TRUE(ma_device_is_started(&skip_device));
    ASSERT_TRUE(start_playing());
    EXPECT_EQ(delayed_output_volume(), 1.0f);
    stop_playing();
}

}  // namespace
