// The greatest value of a recent span: what the keeper and the line's flow
// take each side's steadiest lead from. A value must drop out once it is as
// old as the span, the greatest within it must stand whatever came after,
// and a full ring must drop its oldest values, not its greatest.

#include <vector>

#include <gtest/gtest.h>

#include "audio/recent_greatest.h"

namespace {

constexpr int ring_size = 4;

struct recent_case {
    const char* what;
    std::vector<timed_value> noted;  // in order
    double now, span;
    bool found;
    double greatest, oldest;
};

const recent_case recent_cases[] = {
    {"nothing noted", {}, 1.0, 1.0, false, 0, 0},
    {"the greatest of the span stands", {{0.1, 2}, {0.2, 7}, {0.3, 1}, {0.4, -3}}, 0.5, 1.0, true, 7, 0.1},
    {"negative values", {{0.1, -5}, {0.2, -2}, {0.3, -9}}, 0.5, 1.0, true, -2, 0.1},
    {"older than the span", {{0.0, 10}, {0.5, 3}, {1.2, 5}}, 1.2, 1.0, true, 5, 0.5},
    {"as old as the span", {{1.0, 10}, {1.5, 3}}, 2.0, 1.0, true, 3, 1.5},
    {"all older than the span", {{0.0, 10}, {0.1, 3}}, 5.0, 1.0, false, 0, 0},
    {"a shorter span", {{0.0, 10}, {0.8, 4}, {0.9, 2}}, 1.0, 0.25, true, 4, 0.8},
    {"a full ring drops its oldest", {{0.0, 9}, {0.1, 8}, {0.2, 1}, {0.3, 1}, {0.4, 2}, {0.5, 1}}, 0.5, 1.0,
     true, 2, 0.2},
    {"a ring just full keeps them all", {{0.0, 9}, {0.1, 1}, {0.2, 1}, {0.3, 1}}, 0.5, 1.0, true, 9, 0.0},
};

TEST(RecentGreatest, KeepsTheGreatestOfTheSpan)
{
    for (const recent_case& c : recent_cases) {
        recent_greatest<ring_size> recent;
        for (const timed_value& noted : c.noted)
            note_recent(&recent, noted.seconds, noted.value);
        double greatest = -99.0, oldest = -99.0;
        ASSERT_EQ(greatest_recent(recent, c.now, c.span, &greatest, &oldest), c.found) << c.what;
        if (!c.found) {
            EXPECT_EQ(greatest, -99.0) << c.what;
            EXPECT_EQ(oldest, -99.0) << c.what;
            continue;
        }
        EXPECT_EQ(greatest, c.greatest) << c.what;
        EXPECT_EQ(oldest, c.oldest) << c.what;
    }
}

// A ring that has gone round many times still holds the latest values, and
// one forgotten holds none until it is noted to again.
TEST(RecentGreatest, GoesRoundAndForgets)
{
    recent_greatest<ring_size> recent;
    for (int i = 0; i < 103; ++i)
        note_recent(&recent, i * 0.01, i % 10 == 0 ? 100.0 + i : static_cast<double>(i));
    double greatest = 0.0, oldest = 0.0;
    // The last four are 99, 100 + 100, 101, 102.
    ASSERT_TRUE(greatest_recent(recent, 1.02, 1.0, &greatest, &oldest));
    EXPECT_EQ(greatest, 200.0);
    EXPECT_DOUBLE_EQ(oldest, 0.99);
    forget_recent(&recent);
    EXPECT_FALSE(greatest_recent(recent, 1.02, 1.0, &greatest));
    note_recent(&recent, 1.03, -4.0);
    ASSERT_TRUE(greatest_recent(recent, 1.03, 1.0, &greatest));
    EXPECT_EQ(greatest, -4.0);
}

}  // namespace
