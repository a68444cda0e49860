// The four level peaks and the meter step that shows them.
//
// Threads:
// - the capture device's thread raises input_peak (capture_data) and runs
//   capture_stopped; the playback device's thread raises output_peak
//   (playback_data) and runs playback_stopped;
// - everything else runs on the GUI thread.
// Each peak is read and written whole, relaxed: a raise that lands between the
// meter step's read and write of the same peak costs one tick of display.
#pragma once

#include <atomic>

#include "audio/copy_and_peak.h"
#include "miniaudio.h"

extern std::atomic<float> input_peak[2];   // left, right; linear, may go below 0
extern std::atomic<float> output_peak[2];

// Sets all four peaks to 0. GUI thread, while no device runs.
void zero_peaks();
// Sets one device's two peaks to 0, so that its meters stay empty. GUI
// thread, once that device is closed.
void zero_peaks(std::atomic<float>* peak);

// A channel pair's peaks, read once before a block. Any thread.
stereo_peak read_peaks(const std::atomic<float>* peak);

// A meter holds the level it shows for as long as the device's blocks last
// while they keep coming within reach of it (0.01 of full scale), and only
// then falls: blocks of a fifth of a second show a steady level as steadily
// as blocks of 10 ms, and a level that sinks is shown at most that much high.
// A block's peaks start from within_reach(before) rather than from the peaks
// read before it.
stereo_peak within_reach(stereo_peak before);

// Writes back each peak that a block raised; an equal value is no raise. A
// block that came within reach of either peak renews the pair's hold. The
// device thread that owns the pair.
void store_raised_peaks(stereo_peak before, stereo_peak after, std::atomic<float>* peak);

// How long each device's blocks last, in seconds: the meters' holds. GUI
// thread, when the devices are opened.
void hold_meters_for(double input_block_seconds, double output_block_seconds);

// Stop callbacks, on the device's thread: each hands the clearing of its
// device's two meters to the GUI thread.
void capture_stopped(ma_device* device);
void playback_stopped(ma_device* device);

// The library reports a stop through its notification callback; these pass
// the stop on to capture_stopped and playback_stopped.
void capture_notification(const ma_device_notification* notification);
void playback_notification(const ma_device_notification* notification);

// Awake handlers, GUI thread: show a device's two levels as 0.
void clear_input_meters(void*);
void clear_output_meters(void*);

// Shows the four peaks, then lowers each with no lower bound, by 5 for every
// second of `seconds`, the time since the last step (0.05 for the default
// 10 ms), that is not within its pair's hold. GUI thread, on every tick while
// playing.
void update_meters(double seconds = 0.01);

// How long after the last update a meter starts to fall, as the holds stand:
// 0 while one falls, and a day when all show nothing. A block that comes
// meanwhile renews its pair's hold at the next update. GUI thread.
double seconds_until_a_meter_falls();
