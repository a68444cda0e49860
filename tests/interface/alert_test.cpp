// Messages while the remote control is on: a remote request's are held for
// its answer, and no box opens its event loop in the middle of an operation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <FL/Fl.H>

#include "app/alert.h"

namespace {

std::vector<std::string> boxes;

void record_box(const char* text)
{
    boxes.emplace_back(text);
}

void run_event_loop_briefly()
{
    for (int i = 0; i < 5; ++i)
        Fl::wait(0.01);
}

// One test, in this order: once the remote control is on, it stays on for
// the process.
TEST(Alerts, HeldForARemoteRequestThenShownFromTheEventLoop)
{
    set_alert_function(record_box);

    hold_alerts();
    show_alert("No input device is selected.\n");
    show_alert("Cannot open file: x.wav");
    EXPECT_TRUE(boxes.empty()) << "a held message opened a box while the request was carried out";
    EXPECT_EQ(release_held_alerts(), "No input device is selected.\nCannot open file: x.wav");
    EXPECT_TRUE(boxes.empty()) << "the boxes opened before the answer went";
    run_event_loop_briefly();
    EXPECT_EQ(boxes, (std::vector<std::string>{"No input device is selected.\n", "Cannot open file: x.wav"}));
    EXPECT_EQ(release_held_alerts(), "") << "a message was held twice";

    boxes.clear();
    show_alert("shown at once");
    EXPECT_EQ(boxes.size(), 1u) << "without the remote control a box opens where it is asked for";

    boxes.clear();
    show_alerts_from_the_event_loop();
    show_alert("Failed to open playback device.\n");
    EXPECT_TRUE(boxes.empty()) << "with the remote control on, a box opened inside the operation that asked";
    run_event_loop_briefly();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Failed to open playback device.\n"}));
    set_alert_function(nullptr);
}

}  // namespace
