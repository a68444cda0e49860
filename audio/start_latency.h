// The devices' latency at the output's start: the sound server's account of
// both streams, asked for while the started output plays silence, once its
// stream has settled, and averaged over a fifth of a second, since what a
// stream's buffer holds rises and falls with every block. The delay line
// takes the average off at the start (take_off_at_start).
//
// Each question is asked on one tick and its answer taken on a later one, so
// that a server that stalls leaves the window alone; one that has not
// answered within half a second fails the measurement, and the line takes
// off the output's buffer instead. All here runs on the GUI thread, on the
// session of the Play (play_session.h), while no sound job holds the context
// (but for a search begun before the measurement, which it waits for).
#pragma once

#include "audio/play_session.h"

// Starts measuring afresh, or only drops what an earlier start asked, when
// not `wanted`.
void begin_latency_measurement(play_session& s, bool wanted);

// One step of the measurement, on every tick while playing.
void measure_start_latency(play_session& s);

// Drops the questions asked and ends the measurement.
void end_latency_measurement(play_session& s);
