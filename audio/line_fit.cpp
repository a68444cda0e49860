/*
 * Fits a line from six running sums: centred turns them into deviations about the means, and
 * slope, scatter and fitted value come from those, unless it returns false.
 */
#include "audio/line_fit.h"

#include <algorithm>
#include <cmath>

void add_point(line_fit* line, double t, double f)
{
    line->count += 1.0;
    line->sum_t += t;
    line->sum_f += f;
    line->sum_tt += t * t;
    line->sum_tf += t * f;
    line->sum_ff += f * f;
}

line_fit joined(const line_fit& a, const line_fit& b)
{
    return {a.count + b.count, a.sum_t + b.sum_t, a.sum_f + b.sum_f,
            a.sum_tt + b.sum_tt, a.sum_tf + b.sum_tf, a.sum_ff + b.sum_ff};
}

bool centred(const line_fit& line, centred_fit* c)
{
    c->n = line.count;
    // fitted_slope divides by n - 2, which three points keep at 1 or more.
    if (c->n < 3.0)
        return false;
    c->mean_t = line.sum_t / c->n;
    c->mean_f = line.sum_f / c->n;
    c->sxx = line.sum_tt - c->n * c->mean_t * c->mean_t;
    c->sxy = line.sum_tf - c->n * c->mean_t * c->mean_f;
    c->syy = line.sum_ff - c->n * c->mean_f * c->mean_f;
    return c->sxx > 0.0;
}

bool fitted_slope(const line_fit& line, double shared_seconds, double* slope, double* error)
{
    centred_fit c;
    if (!centred(line, &c))
        return false;
    *slope = c.sxy / c.sxx;
    *error = std::sqrt(std::max(c.syy - *slope * c.sxy, 0.0) / (c.n - 2.0) / c.sxx);
    // Evenly spread points have a variance of span squared / 12. With 100 points over 10 s sharing
    // 1 s, the error grows by sqrt(100 * 1 / 10), about 3.2.
    const double span = std::sqrt(12.0 * c.sxx / c.n);  // seconds, for evenly spread points
    *error *= std::sqrt(std::max(c.n * shared_seconds / span, 1.0));
    return true;
}

double scatter(const line_fit& line)
{
    centred_fit c;
    if (!centred(line, &c))
        return 0.0;
    // Rounding can take the difference just below 0; max keeps the root from NaN.
    return std::sqrt(std::max(c.syy - c.sxy / c.sxx * c.sxy, 0.0) / c.n);
}

bool fitted_value_at(const line_fit& line, double t, double* f)
{
    centred_fit c;
    if (!centred(line, &c))
        return false;
    *f = c.mean_f + c.sxy / c.sxx * (t - c.mean_t);
    return true;
}

double intercept_with_slope(const line_fit& line, double slope)
{
    // Needs at least one point: count is the divisor, and centred is not asked.
    return (line.sum_f - slope * line.sum_t) / line.count;
}
