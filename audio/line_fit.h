// A straight line fitted by least squares to points noted one at a time
// (time t, value f), kept as running sums so that fits of parts of a series
// join into the fit of the whole. The delay keeper fits the line's fill over
// time with it (audio/delay_keeper.h).
//
// Plain arithmetic on the caller's own sums: any thread, no allocation.
#pragma once

struct line_fit {
    double count, sum_t, sum_f, sum_tt, sum_tf, sum_ff;
};

void add_point(line_fit* line, double t, double f);

// The fit of both fits' points together.
line_fit joined(const line_fit& a, const line_fit& b);

// A fit's points about their means: their count, means, and the sums of
// squares and products of their deviations.
struct centred_fit {
    double n, mean_t, mean_f, sxx, sxy, syy;
};

// False for too few points to fit a line through (fewer than three, or all
// at one time); `c` is then only partly filled in.
bool centred(const line_fit& line, centred_fit* c);

// The line's slope, and the slope's standard error. Where each point shares
// most of what it measures with the points noted up to `shared_seconds`
// before it (a value averaged over that long), the points are not
// independent: the error is widened to that of points that far apart. False
// for too few points to tell.
bool fitted_slope(const line_fit& line, double shared_seconds, double* slope, double* error);

// The points' standard deviation about the fitted line; 0 for too few points.
double scatter(const line_fit& line);

// The fitted line's value at time `t`; false for too few points.
bool fitted_value_at(const line_fit& line, double t, double* f);

// The value at time 0 of the line of slope `slope` through the points' mean.
double intercept_with_slope(const line_fit& line, double slope);
