// Keeps the heard delay at the delay set when the input's clock and the
// output's drift apart.
//
// Two sound cards never run at quite the same rate. Left alone, a faster
// input fills the line until blocks find no room, and a slower one lets the
// delay shrink until the line runs dry. The keeper watches the line's steady
// fill (audio/line_flow.h): it takes its level just after the output starts
// as the reference, and while the fill stays within 1.5 ms of it (averaged
// over 2 s; more where the fill's timing wanders) the output reads the line
// directly, frame for frame. Once it strays further,
// the output reads through the resampler (audio/resampled_reading.h) at a
// ratio that a slow proportional-integral loop steers so that the fill comes
// back to the reference and stays there: within about 30 s for clocks
// 0.1 % apart. Corrections are limited to 0.5 %; devices further apart get
// the plain reading and one alert.
//
// GUI thread.
#pragma once

// Forgets everything measured. At Play.
void reset_delay_keeper();

// The steady fill the keeper holds the line at, in frames (while it only
// watches, the fill as it stands, averaged; while it measures the reference,
// the latest fill); false before the output's first fills have come.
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
// runs faster than the output's. 0 until the loop has corrected.
double measured_drift_ppm();
