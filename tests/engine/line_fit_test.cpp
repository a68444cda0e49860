// The line fitting the delay keeper steers by: a known line must come back
// exactly, a known scatter must show as it is, and points that fit no line
// must say so rather than give a slope.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio/line_fit.h"

namespace {

struct point {
    double t, f;
};

line_fit fit_of(const std::vector<point>& points)
{
    line_fit line = {};
    for (const point& p : points)
        add_point(&line, p.t, p.f);
    return line;
}

struct fit_case {
    const char* what;
    std::vector<point> points;
    bool fits;
    double slope, intercept, scatter, slope_error;
};

// Points a whole `d` either side of f = 1 - 0.5 t, two at each time: the
// line fitted is that one, every point lies `d` off it, and the slope's
// standard error is sqrt(6 d^2 / (6 - 2) / 4).
const double d = 0.3;
const fit_case fit_cases[] = {
    {"a straight line", {{0, 3}, {1, 5}, {2, 7}, {3, 9}, {4, 11}, {5, 13}}, true, 2.0, 3.0, 0.0, 0.0},
    {"a line falling through negative times", {{-2, 4}, {-1, 3.5}, {0, 3}, {1, 2.5}}, true, -0.5, 3.0, 0.0, 0.0},
    {"scatter about a line",
     {{0, 1 + d}, {0, 1 - d}, {1, 0.5 - d}, {1, 0.5 + d}, {2, 0 + d}, {2, 0 - d}},
     true, -0.5, 1.0, d, d * std::sqrt(6.0) / 4.0},
    {"two points", {{0, 1}, {1, 2}}, false, 0, 0, 0, 0},
    {"no points", {}, false, 0, 0, 0, 0},
    {"all at one time", {{2, 1}, {2, 5}, {2, 3}, {2, 4}}, false, 0, 0, 0, 0},
};

TEST(LineFit, GivesBackTheLineItsPointsLieOn)
{
    for (const fit_case& c : fit_cases) {
        const line_fit line = fit_of(c.points);
        double slope = 99.0, error = 99.0;
        const bool fits = fitted_slope(line, 0.0, &slope, &error);
        centred_fit centred_points;
        EXPECT_EQ(centred(line, &centred_points), c.fits) << c.what;
        ASSERT_EQ(fits, c.fits) << c.what;
        double at_ten = 0.0;
        EXPECT_EQ(fitted_value_at(line, 10.0, &at_ten), c.fits) << c.what;
        if (!c.fits) {
            EXPECT_EQ(scatter(line), 0.0) << c.what;
            continue;
        }
        EXPECT_NEAR(slope, c.slope, 1e-12) << c.what;
        EXPECT_NEAR(intercept_with_slope(line, slope), c.intercept, 1e-12) << c.what;
        EXPECT_NEAR(at_ten, c.intercept + 10.0 * c.slope, 1e-12) << c.what;
        EXPECT_NEAR(scatter(line), c.scatter, 1e-7) << c.what;
        EXPECT_NEAR(error, c.slope_error, 1e-7) << c.what;
    }
}

// Points that each share what they measure with the last `shared` seconds'
// are worth fewer independent ones: the slope's error grows to that of
// points that far apart, and never shrinks below the plain error.
TEST(LineFit, SharedPointsWidenTheSlopesError)
{
    std::vector<point> points;
    for (int i = 0; i < 41; ++i)
        points.push_back({i * 0.1, 2.0 * i * 0.1 + ((i % 2) ? d : -d)});
    const line_fit line = fit_of(points);
    double slope = 0.0, plain = 0.0, shared = 0.0, tiny = 0.0;
    ASSERT_TRUE(fitted_slope(line, 0.0, &slope, &plain));
    ASSERT_TRUE(fitted_slope(line, 1.0, &slope, &shared));
    ASSERT_TRUE(fitted_slope(line, 1e-6, &slope, &tiny));
    EXPECT_GT(plain, 0.0);
    EXPECT_EQ(tiny, plain);
    // 41 points 0.1 s apart, standing for a span of sqrt(12 * 1.4) = 4.1 s
    // (their times' variance is 1.4 s^2), each sharing a second with the ones
    // before it: worth 4.1 independent points, not 41.
    EXPECT_NEAR(shared / plain, std::sqrt(41.0 / std::sqrt(12.0 * 1.4)), 1e-9);
    EXPECT_GT(shared, 2.5 * plain);
}

// Fits of the parts of a series, joined, are the fit of the whole.
TEST(LineFit, JoinedPartsFitLikeTheWhole)
{
    std::vector<point> all, first, second;
    for (int i = 0; i < 20; ++i) {
        const point p = {i * 0.25, 7.0 - 0.3 * i + std::sin(i * 1.7)};
        all.push_back(p);
        (i < 7 ? first : second).push_back(p);
    }
    const line_fit whole = fit_of(all);
    const line_fit parts = joined(fit_of(first), fit_of(second));
    double whole_slope = 0.0, parts_slope = 0.0, error = 0.0;
    ASSERT_TRUE(fitted_slope(whole, 0.0, &whole_slope, &error));
    ASSERT_TRUE(fitted_slope(parts, 0.0, &parts_slope, &error));
    EXPECT_NEAR(parts_slope, whole_slope, 1e-12);
    EXPECT_NEAR(scatter(parts), scatter(whole), 1e-12);
    EXPECT_EQ(parts.count, whole.count);
}

}  // namespace
