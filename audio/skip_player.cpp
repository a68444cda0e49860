#include "audio/skip_player.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include <FL/Fl.H>

#include "audio/delay_line.h"
#include "audio/device_lists.h"
#include "audio/device_streams.h"
#include "audio/device_watch.h"
#include "audio/engine_view.h"
#include "audio/event_log.h"
#include "audio/play_control.h"
#include "audio/sound_job.h"
#include "audio/wav_format.h"

ma_device skip_device;
ma_decoder skip_decoder;

// Each skip gets a number; its end notices carry it. The GUI thread sets it
// before the device starts, and the device thread only reads it.
static std::atomic<std::uintptr_t> current_skip{0};

// Whether skip_decoder is open. GUI thread only: the decoder is opened before
// its device starts and closed only after its device is closed, never on the
// device's thread. A stop notice from the device may be a suspend, after
// which the device reads the decoder again.
static bool skip_decoder_open = false;

// The volume applies to what the output is given from now on; what its
// stream already holds is written again at the new volume, so that the
// delayed sound goes silent as the file starts and comes back as it ends,
// however much the stream buffers.
static void set_delayed_output_volume(float factor)
{
    if (delayed_output_present())
        ma_device_set_master_volume(&playback_device, factor);
    rewrite_output_at_current_volume();
}

static void refuse_skip(const char* message)
{
    show_alert(message);
    show_skipping(false);
}

static bool skip_device_chosen(const ma_device_info* output)
{
    if (!audio_context_ready) {
        refuse_skip("No sound system could be reached when Lagorin started, so no device can be "
                    "opened.\nStart the sound system, then start Lagorin again.");
        return false;
    }
    if (!output) {
        refuse_skip("No output device is selected.\nChoose one in the Output Device list, then "
                    "press Skip again.");
        return false;
    }
    return true;
}

// Whether the decoder could convert the file to the stream format. The
// library's decoder frees a pointer it does not own when a file opens but
// cannot be converted (no channels, or more than it supports), so such a file
// must never reach it. Its WAV reader opens the file on its own here, and the
// conversion the decoder would set up is tried with the file's format.
static bool converts_to_stream_format(const char* path, const ma_decoder_config& decoder)
{
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0, sample_rate = 0;
    ma_channel channel_map[MA_MAX_CHANNELS];
    if (read_wav_format(path, decoder.format, &format, &channels, &sample_rate, channel_map,
                        MA_MAX_CHANNELS) != MA_SUCCESS ||
        channels == 0 || channels > MA_MAX_CHANNELS)
        return false;

    ma_data_converter_config conversion = ma_data_converter_config_init(
        format, decoder.format, channels, decoder.channels, sample_rate, decoder.sampleRate);
    conversion.pChannelMapIn = channel_map;
    conversion.pChannelMapOut = decoder.pChannelMap;
    conversion.channelMixMode = decoder.channelMixMode;
    conversion.ditherMode = decoder.ditherMode;
    conversion.resampling = decoder.resampling;
    ma_data_converter converter;
    if (ma_data_converter_init(&conversion, nullptr, &converter) != MA_SUCCESS)
        return false;
    ma_data_converter_uninit(&converter, nullptr);
    return true;
}

bool open_skip_file(const char* path)
{
    ma_decoder_config configuration = ma_decoder_config_init(stream_format, stream_channels,
                                                             stream_sample_rate);
    if (converts_to_stream_format(path, configuration) &&
        open_decoder(path, &configuration, &skip_decoder) == MA_SUCCESS) {
        skip_decoder_open = true;
        return true;
    }
    std::string message = std::string("Cannot open file: ") + path;
    refuse_skip(message.c_str());
    return false;
}

static void skip_notification(const ma_device_notification* notification)
{
    if (notification->type == ma_device_notification_type_stopped)
        skip_stopped(notification->pDevice);
}

void close_skip_decoder()
{
    if (skip_decoder_open)
        ma_decoder_uninit(&skip_decoder);
    skip_decoder_open = false;
}

static ma_device_config skip_configuration(const ma_device_info* output)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_playback;
    configuration.playback.pDeviceID = &output->id;
    configuration.playback.format = skip_decoder.outputFormat;
    configuration.playback.channels = skip_decoder.outputChannels;
    configuration.sampleRate = skip_decoder.outputSampleRate;
    configuration.dataCallback = skip_data;
    configuration.notificationCallback = skip_notification;
    return configuration;
}

void start_skip()
{
    const ma_device_info* output = chosen_output_device();
    if (!skip_device_chosen(output))
        return;
    if (!open_skip_file(chosen_skip_file()))
        return;

    // A search for a missing device has the context to itself till it ends.
    wait_for_sound_job();
    ma_device_config configuration = skip_configuration(output);
    if (ma_device_init(&audio_context, &configuration, &skip_device) != MA_SUCCESS) {
        refuse_skip("Failed to open playback device.");
        close_skip_decoder();
        return;
    }
    current_skip.fetch_add(1);
    if (ma_device_start(&skip_device) != MA_SUCCESS) {
        refuse_skip("Failed to start playback device.");
        // A device that never started has no stop, so the decoder is closed here.
        ma_device_uninit(&skip_device);
        close_skip_decoder();
        return;
    }
    set_delayed_output_volume(0.0f);
    show_skipping(true);
    log_event("Skip: playing \"%s\" over the muted delay", chosen_skip_file());
    keep_ticking();
}

// The delayed sound comes back first: closing the skip's stream has the
// server mix its sink again, and a rewrite asked for after that came about
// a tenth of a second late. Then the device: once it is closed, no callback
// reads the decoder.
static void end_skip(const char* how)
{
    log_event("Skip ended: %s", how);
    set_delayed_output_volume(1.0f);
    close_device(&skip_device);
    close_skip_decoder();
}

// From a successful start until the skip is ended, whether or not its device
// still runs.
bool skip_in_progress()
{
    return ma_device_get_state(&skip_device) != ma_device_state_uninitialized;
}

// A skip whose device stopped on its own (it went away, or the sound server
// ended its stream) ends as a finished file does: the delayed programme is
// heard again at once, and the next press plays the file from its start.
void watch_skip_device()
{
    if (skip_in_progress() && device_lost(&skip_device)) {
        end_skip("its stream stopped");
        show_skipping(false);
    }
}

void stop_skip()
{
    if (!skip_in_progress())
        return;
    end_skip(ma_device_is_started(&skip_device) ? "pressed" : "its stream had stopped");
    show_skipping(false);
}

void skip_pressed(Fl_Widget*, void*)
{
    if (ma_device_is_started(&skip_device)) {
        end_skip("pressed");
        return;
    }
    // A skip device that stopped on its own and was not yet seen by the
    // watch is still open and the delayed output still muted: clear both,
    // then start anew.
    if (skip_in_progress())
        end_skip("its stream had stopped");
    start_skip();
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake. The
// output arrives zeroed, so what the file no longer fills is silence.
void skip_data(ma_device*, void* output, const void*, ma_uint32 frame_count)
{
    ma_uint64 frames_read = 0;
    ma_decoder_read_pcm_frames(&skip_decoder, output, frame_count, &frames_read);
    if (frames_read < frame_count) {
        void* skip_number = reinterpret_cast<void*>(current_skip.load(std::memory_order_relaxed));
        Fl::awake(skip_finished, skip_number);
    }
}

// Nothing to do on the device's thread: a stop notice comes for a suspend
// too, after which the device goes on reading the decoder. A device that
// really stopped is ended by the GUI thread's watch.
void skip_stopped(ma_device*) {}

void skip_finished(void* skip_number)
{
    if (reinterpret_cast<std::uintptr_t>(skip_number) != current_skip.load())
        return;
    end_skip("the file ended");
    show_skipping(false);
}
