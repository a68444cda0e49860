// What a Play owns, from a press of Play to the end of its Stop: its phase,
// its devices, the watches on them, the search for missing ones and the
// output start's measurement. Play control (play_control.cpp) keeps the one
// session and makes it afresh at each Play; device recovery and the start's
// latency measurement are handed it.
//
// The GUI thread's, but for what a sound job is handed: from the hand-over
// until the job is taken up, the job alone touches the session's devices and
// what it was given here, and the GUI thread leaves them be.
#pragma once

#include "audio/playback_reader.h"
#include "audio/device_streams.h"
#include "miniaudio.h"

extern ma_device capture_device;
extern ma_device playback_device;

// A chosen device that went away while playing: its device is closed and
// watched for under the name of the record it was opened from. GUI thread.
struct watched_device {
    const ma_device_info* record;  // as chosen when playing started
    ma_device_info returned;       // as the system lists it once it is back
    bool missing;
    // Times in a row it failed again before it moved any sound after it
    // came back, and the blocks its direction had moved as it came back.
    int quick_failures = 0;
    bool back = false;
    unsigned blocks_at_return = 0;
    ma_timer lost_at{};  // for the event log's gap
};
// The devices' latency at the output's start, as start_latency.h measures it.
struct latency_measurement {
    bool running;
    ma_timer since;
    double sum;
    double input_sum;
    int samples;
    bool asked;
    ma_timer asked_at;
    latency_question output, input;
};

// A search for the missing devices, made as a sound job: it closes what was
// lost, makes the context anew should the server have gone, looks for each
// device and opens what it finds.
enum class search_outcome { not_found, opened, failed };

struct device_search {
    bool for_input, for_output;
    // Both devices are closed by the search and no skip plays: nothing is
    // left open on the context.
    bool context_may_be_renewed;
    // The fill that a returning input is made up to, where the delay keeper
    // knows it.
    bool input_reference_known;
    double input_reference;
    search_outcome input, output;
};

// Where a Play is, from its press to the end of its Stop. Opening and
// closing the devices wait for the sound server and run as sound jobs:
// meanwhile the press shows, and a second press says what is to follow.
enum class play_phase { stopped, starting, playing, stopping };

// Everything a Play owns, made afresh at each Play. The GUI thread's, but
// for what a sound job is handed: from the hand-over until the job is taken
// up, the job alone touches the session's devices and what it was given here.
struct play_session {
    play_phase phase = play_phase::stopped;
    bool play_after_stop = false;  // Play was pressed again while stopping
    ma_device* capture = &capture_device;
    ma_device* playback = &playback_device;
    // The devices chosen at Play, kept here: the lists may change meanwhile.
    ma_device_info input_record{}, output_record{};
    double delay = 0.0;  // as chosen, for the event log
    // What the start's sound job did: the failure the user is told of, or
    // the devices' block lengths for the meters' holds and when the capture
    // started, for the fill timer.
    const char* start_failure = nullptr;
    double capture_period = 0.0, playback_period = 0.0;
    ma_timer capture_started{};
    watched_device input_watch{}, output_watch{};
    // The playback device has started and no one has stopped it.
    bool playback_running = false;
    bool playback_start_succeeded = false;  // the output start's job, for its take-up
    ma_timer last_search{};
    bool search_at_once = false;
    device_search search{};
    bool context_lost_told = false;  // once an outage, in the event log
    // The user hears once per Play that the output could not be started.
    bool output_start_failure_told = false;
    latency_measurement start_latency{};
    // What the output went through since Play, as told so far.
    output_underruns underruns_told{};
    // What the output's start took off on WASAPI is told once a start.
    bool output_hold_told = false;
};
