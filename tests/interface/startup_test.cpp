// What the start-up options do to the window: the command line read as the
// program reads it, then applied to a window whose lists hold three devices
// each, or, for devices chosen by name, devices of names the test gives.

#include <string>
#include <vector>

#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <gtest/gtest.h>

#include "app/alert.h"
#include "app/options.h"
#include "app/startup.h"
#include "audio/delay_move.h"
#include "audio/play_control.h"
#include "interface/arguments.h"
#include "interface/window_on_null_devices.h"

namespace {

void ignore_alert(const char*) {}

struct start_up_case {
    std::vector<std::string> words;
    int input, output;  // the selected positions; -1: none
    double delay;       // in both delay widgets
    bool plays;
    const char* skip_file;
};

// -delay is kept in single precision, as the command line gives it.
constexpr double as_given(float seconds) { return seconds; }

TEST(AppStartUp, OptionsAsTheWindowShowsThem)
{
    const start_up_case cases[] = {
        {{}, 0, 0, 1.0, false, ""},
        {{"-in", "1", "-out", "2"}, 1, 2, 1.0, false, ""},
        {{"-in", "99"}, -1, 0, 1.0, false, ""},
        {{"-out", "3"}, 0, -1, 1.0, false, ""},
        {{"-in"}, 1, 0, 1.0, false, ""},
        {{"-in", "x"}, -1, 0, 1.0, false, ""},  // a name, and no null device's has an "x"
        {{"-delay", "5000"}, 0, 0, 5000.0, false, ""},
        {{"-delay", "0.005"}, 0, 0, as_given(0.005f), false, ""},
        {{"-delay", "2.5"}, 0, 0, 2.5, false, ""},
        {{"-delay", "0"}, 0, 0, 1.0, false, ""},
        {{"-delay", "abc"}, 0, 0, 1.0, false, ""},
        {{"-delay", "2", "-delay", "3"}, 0, 0, 3.0, false, ""},
        {{"-delay"}, 0, 0, 1.0, false, ""},
        {{"-skipfile", "/music/jingle one.wav"}, 0, 0, 1.0, false, "/music/jingle one.wav"},
        {{"-skipfile"}, 0, 0, 1.0, false, "1"},
        {{"-play"}, 0, 0, 1.0, true, ""},
        {{"-in", "-play"}, 1, 0, 1.0, true, ""},
        {{"-play", "-in", "2", "-delay", "0.25"}, 2, 0, as_given(0.25f), true, ""},
    };
    set_alert_function(ignore_alert);
    for (const auto& c : cases) {
        arguments args(c.words);
        SCOPED_TRACE(args.shown());
        reset_options();
        build_window_on_null_devices();
        int i = 1;
        // An option that ends the line steps past its end.
        ASSERT_GE(Fl::args(args.argc(), args.argv(), i, parse_option), args.argc());
        apply_start_up_options();

        EXPECT_EQ(input_choice->value(), c.input);
        EXPECT_EQ(output_choice->value(), c.output);
        EXPECT_EQ(delay_input->value(), c.delay);
        EXPECT_EQ(delay_slider->value(), c.delay);
        EXPECT_EQ(playing, c.plays);
        EXPECT_EQ(play_button->value(), c.plays ? 1 : 0);
        EXPECT_STREQ(play_button->label(), c.plays ? "Stop" : "Play");
        EXPECT_EQ(delay_input->active() != 0, !c.plays);
        EXPECT_STREQ(skip_file_input->value(), c.skip_file);

        Fl::remove_timeout(tick);
        if (playing)
            stop_playing();
    }
    set_alert_function(nullptr);
}

// -rate is held to 1 to 20 %, as the engine takes it; what is no rate
// leaves the 5 % a new delay is reached at by default.
TEST(AppStartUp, RateIsHeldToItsRange)
{
    const struct {
        std::vector<std::string> words;
        double percent;
    } cases[] = {
        {{}, 5.0},
        {{"-rate", "10"}, 10.0},
        {{"-rate", "2.5"}, 2.5},
        {{"-rate", "1"}, 1.0},
        {{"-rate", "20"}, 20.0},
        {{"-rate", "0.5"}, 1.0},
        {{"-rate", "25"}, 20.0},
        {{"-rate", "inf"}, 20.0},
        {{"-rate", "0"}, 5.0},
        {{"-rate", "abc"}, 5.0},
        {{"-rate", "nan"}, 5.0},
        {{"-rate", "-5"}, 1.0},  // -5 is no value: -rate reads 1, and the walk rejects -5
        {{"-rate", "10", "-rate", "3"}, 3.0},
    };
    set_alert_function(ignore_alert);
    for (const auto& c : cases) {
        arguments args(c.words);
        SCOPED_TRACE(args.shown());
        reset_options();
        set_move_rate_percent(7.0);
        build_window_on_null_devices();
        int i = 1;
        Fl::args(args.argc(), args.argv(), i, parse_option);
        apply_start_up_options();
        EXPECT_DOUBLE_EQ(move_rate_percent(), c.percent);
        Fl::remove_timeout(tick);
    }
    set_alert_function(nullptr);
}

struct by_name_case {
    std::vector<std::string> words;
    int input, output;  // the selected positions; -1: none
};

// Longer than a list entry's text, which is cut at 253 bytes: only the
// device's own name holds all of it.
const std::string long_name(sizeof(ma_device_info::name) - 1, 'L');

TEST(AppStartUp, DevicesByName)
{
    static ma_device_info capture[] = {
        record_named("Monitor of Studio/Desk"), record_named("Line In 2"), record_named("Line In"),
        record_named("Monitor of Twin"),        record_named("Monitor of Twin"),
    };
    static ma_device_info playback[] = {
        record_named("Desk Speakers"), record_named("Speakers"), record_named("Twin"),
        record_named("Twin"),          record_named("Headphones"), record_named(long_name),
    };
    const by_name_case cases[] = {
        // The name itself, before any name that contains it.
        {{"-in", "Line In"}, 2, 0},
        {{"-out", "Speakers"}, 0, 1},
        {{"-in", "Monitor of Twin", "-out", "Twin"}, 3, 2},  // the first of two
        {{"-out", long_name}, 0, 5},
        // Else the first name that contains it.
        {{"-in", "Line"}, 1, 0},
        {{"-in", "Studio/Desk"}, 0, 0},
        {{"-in", "Twin"}, 3, 0},
        {{"-out", "Speak"}, 0, 0},
        {{"-out", "phones"}, 0, 4},
        {{"-out", long_name.substr(1)}, 0, 5},
        {{"-in", ""}, 0, 0},  // every name contains the empty one
        // No match: no selection, and the other list is left as it is.
        {{"-in", "Mic"}, -1, 0},
        {{"-out", "Phones"}, 0, -1},  // case matters
        {{"-in", "line in"}, -1, 0},
        {{"-in", "Line In (Null)"}, -1, 0},  // the entry's text is not the name
        {{"-out", long_name + "L"}, 0, -1},
        {{"-in", "Mic", "-out", "Twin"}, -1, 2},
        {{"-in", "Line", "-out", "Mic"}, 1, -1},
        // Whichever of a name and a number comes last counts.
        {{"-in", "Line", "-in", "3"}, 3, 0},
        {{"-in", "3", "-in", "Line"}, 1, 0},
        {{"-in", "Mic", "-in"}, 1, 0},
        {{"-out", "Twin", "-out", " -9"}, 0, 0},  // a negative number: the first
    };
    for (const auto& c : cases) {
        arguments args(c.words);
        SCOPED_TRACE(args.shown());
        reset_options();
        build_window_on_null_devices();
        list_named_devices(capture, sizeof capture / sizeof capture[0], playback,
                           sizeof playback / sizeof playback[0]);
        int i = 1;
        ASSERT_GE(Fl::args(args.argc(), args.argv(), i, parse_option), args.argc());
        apply_start_up_options();

        EXPECT_EQ(input_choice->value(), c.input);
        EXPECT_EQ(output_choice->value(), c.output);
        Fl::remove_timeout(tick);
    }
}

}  // namespace
