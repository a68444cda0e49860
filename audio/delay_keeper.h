// Keeps the heard delay at the delay set when the input's clock and the
// output's drift apart.
//
// Two sound cards never run at quite the same rate. Left alone, a faster
// input fills the line until blocks find no room, and a slower one lets the
// delay shrink until the line runs dry. The keeper watches the line's steady
// fill (audio/line_flow.h), each side's lead taken at its greatest over the
// last second. From 0.3 s after the output starts it measures the reference
// over a window of 2.5 to 4 s: the window's mean fill, or, where a drift
// shows clearly over it, the fill extrapolated back to the start, the drift
// then corrected at once. Otherwise the output reads the line directly,
// frame for frame, while the fill's error from the reference, averaged over
// 2 s, stays within 1.5 ms: the threshold, which grows to four times the
// fill's scatter about a line fitted to it where its timing wanders (by more
// than 0.75 ms). Once the error passes the threshold and the fitted line has
// grown past it too (a drift), or the error is a step well beyond it, the
// output reads through the resampler (audio/resampled_reading.h) at a ratio
// that a slow proportional-integral loop steers so that the fill comes back
// to the reference and stays there: within about 30 s for clocks 0.1 %
// apart. Corrections are limited to 0.5 %; devices further apart get the
// plain reading and one alert.
//
// GUI thread only, every function: the keeper's state is the GUI thread's
// own, and it steers the playback thread only through the delay line's
// reading requests (audio/delay_line.h).
#pragma once

// Forgets everything measured. At Play, before the output starts.
void reset_delay_keeper();

// The steady fill the keeper holds the line at, in frames (while it only
// watches, the fill as it stands, averaged; while it measures the reference,
// the latest fill); false before the output's first fills have come. Asked
// as a lost input is searched for, to make the line up to as it returns.
bool delay_reference(double* frames);

// One step of the loop. Called on every tick while the output plays and
// neither device is missing.
void keep_delay();

// Whether the keeper has settled: reading directly on one clock, given up,
// or correcting with the error within its threshold and the rate where the
// loop asks. Its fill moves only as the devices' blocks come, so while they
// are long it then keeps the delay as closely at 10 steps a second; while it
// measures, or brings the delay back, it steps 30 times a second.
bool delay_settled();

// The drift measured, in parts per million: by how much the input's clock
// runs faster than the output's. 0 unless the loop is correcting.
double measured_drift_ppm();
