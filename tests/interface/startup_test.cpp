// What the start-up options do to the window: the command line read as the
// program reads it, then applied to a window whose lists hold three devices
// each.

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
        {{"-in", "x"}, 0, 0, 1.0, false, ""},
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

}  // namespace
