#include "audio/skip_player.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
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

// Where a skip is, from its press to the end of its end. Opening and closing
// its device wait for the sound server and run as sound jobs.
enum class skip_phase { off, starting, on, ending };

// A skip's state. The GUI thread's, but for what a sound job is handed: from
// the hand-over until it is taken up, the job alone touches the device and
// what it was given here.
struct skip_state {
    // Each skip gets a number; its end notices carry it. The GUI thread sets
    // it before the device starts, and the device thread only reads it.
    std::atomic<std::uintptr_t> number{0};
    // Whether skip_decoder is open. GUI thread only: the decoder is opened
    // before its device starts and closed only after its device is closed,
    // never on the device's thread. A stop notice from the device may be a
    // suspend, after which the device reads the decoder again.
    bool decoder_open = false;
    skip_phase phase = skip_phase::off;
    bool start_after_end = false;  // Skip was pressed again while ending
    ma_device* device = &skip_device;
    ma_device_id output_id{};      // as chosen at the press
    std::string file;              // for the event log
    const char* failure = nullptr;  // what the start's job tells the user
};
static skip_state skip;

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
        skip.decoder_open = true;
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
    if (skip.decoder_open)
        ma_decoder_uninit(&skip_decoder);
    skip.decoder_open = false;
}

static ma_device_config skip_configuration(const ma_device_id* output)
{
    ma_device_config configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.deviceType = ma_device_type_playback;
    configuration.playback.pDeviceID = output;
    configuration.playback.format = skip_decoder.outputFormat;
    configuration.playback.channels = skip_decoder.outputChannels;
    configuration.sampleRate = skip_decoder.outputSampleRate;
    configuration.dataCallback = skip_data;
    configuration.notificationCallback = skip_notification;
    return configuration;
}

// Opens the skip's device and starts it: a sound job, given the skip. A
// device that never started has no stop, so a failed start closes it here.
static void open_and_start_skip(skip_state& s)
{
    ma_device_config configuration = skip_configuration(&s.output_id);
    if (ma_device_init(&audio_context, &configuration, s.device) != MA_SUCCESS) {
        s.failure = "Failed to open playback device.";
        return;
    }
    if (ma_device_start(s.device) != MA_SUCCESS) {
        ma_device_uninit(s.device);
        s.failure = "Failed to start playback device.";
    }
}

// A skip ended while its start was under way has its end's job behind this
// one, which closes what this opened.
static void take_up_skip_start()
{
    if (skip.failure) {
        close_skip_decoder();
        skip.phase = skip_phase::off;
        refuse_skip(skip.failure);
        return;
    }
    if (skip.phase != skip_phase::starting)
        return;
    skip.phase = skip_phase::on;
    mute_delayed_output(true);
    show_skipping(true);
    log_event("Skip: playing \"%s\" over the muted delay", skip.file.c_str());
    keep_ticking();
}

void start_skip()
{
    if (skip.phase == skip_phase::ending) {
        skip.start_after_end = true;
        return;
    }
    if (skip.phase != skip_phase::off)
        return;
    const ma_device_info* output = chosen_output_device();
    if (!skip_device_chosen(output))
        return;
    if (!open_skip_file(chosen_skip_file()))
        return;

    skip.failure = nullptr;
    skip.output_id = output->id;
    skip.file = chosen_skip_file();
    skip.phase = skip_phase::starting;
    skip.number.fetch_add(1);
    watch_on_every_tick(watch_skip_device);
    skip_state* handed = &skip;
    hand_over_press([handed] { open_and_start_skip(*handed); }, take_up_skip_start);
}

static void close_skip_device(skip_state& s)
{
    close_device(s.device);
}

static void take_up_skip_end()
{
    close_skip_decoder();
    skip.phase = skip_phase::off;
    if (skip.start_after_end) {
        skip.start_after_end = false;
        start_skip();
    }
}

// The delayed sound comes back first: closing the skip's stream has the
// server mix its sink again, and a rewrite asked for after that comes late
// (docs/measurements.md, "Play control's stream settings and searches").
// Then the device, by a sound job: once it is closed, no callback reads the
// decoder, and the decoder is closed.
static void end_skip(const char* how)
{
    log_event("Skip ended: %s", how);
    mute_delayed_output(false);
    skip.phase = skip_phase::ending;
    skip_state* handed = &skip;
    hand_over_press([handed] { close_skip_device(*handed); }, take_up_skip_end);
}

// From a press that starts it until the skip is ended, whether or not its
// device still runs.
bool skip_in_progress()
{
    return skip.phase == skip_phase::starting || skip.phase == skip_phase::on;
}

bool skip_sounding()
{
    return skip.phase == skip_phase::on && ma_device_is_started(&skip_device);
}

bool skip_wanted()
{
    return skip.phase == skip_phase::starting || (skip.phase == skip_phase::ending && skip.start_after_end) ||
           skip_sounding();
}

// A skip whose device stopped on its own (it went away, or the sound server
// ended its stream) ends as a finished file does: the delayed programme is
// heard again at once, and the next press plays the file from its start.
void watch_skip_device()
{
    if (skip.phase == skip_phase::on && device_lost(&skip_device)) {
        end_skip("its stream stopped");
        show_skipping(false);
    }
}

void stop_skip()
{
    skip.start_after_end = false;
    if (skip.phase == skip_phase::starting) {
        end_skip("pressed");
        show_skipping(false);
        return;
    }
    if (skip.phase != skip_phase::on)
        return;
    end_skip(ma_device_is_started(&skip_device) ? "pressed" : "its stream had stopped");
    show_skipping(false);
}

void skip_pressed(Fl_Widget*, void*)
{
    switch (skip.phase) {
    case skip_phase::starting:
        end_skip("pressed");
        return;
    case skip_phase::ending:
        // A press while the end waits for the server: the next press after
        // it plays the file again, another calls that off.
        skip.start_after_end = !skip.start_after_end;
        return;
    case skip_phase::on:
        if (ma_device_is_started(&skip_device)) {
            end_skip("pressed");
            return;
        }
        // A skip device that stopped on its own and was not yet seen by the
        // watch is still open and the delayed output still muted: clear both,
        // then start anew.
        end_skip("its stream had stopped");
        break;
    case skip_phase::off:
        break;
    }
    start_skip();
}

// Audio thread: no allocation, no lock, no toolkit call but Fl::awake. The
// output arrives zeroed, so what the file no longer fills is silence.
void skip_data(ma_device*, void* output, const void*, ma_uint32 frame_count)
{
    ma_uint64 frames_read = 0;
    ma_decoder_read_pcm_frames(&skip_decoder, output, frame_count, &frames_read);
    if (frames_read < frame_count) {
        void* skip_number = reinterpret_cast<void*>(skip.number.load(std::memory_order_relaxed));
        Fl::awake(skip_finished, skip_number);
    }
}

// Nothing to do on the device's thread: a stop notice comes for a suspend
// too, after which the device goes on reading the decoder. A device that
// really stopped is ended by the GUI thread's watch.
void skip_stopped(ma_device*) {}

void skip_finished(void* skip_number)
{
    if (reinterpret_cast<std::uintptr_t>(skip_number) != skip.number.load() || skip.phase != skip_phase::on)
        return;
    end_skip("the file ended");
    show_skipping(false);
}
