// The engine's view on the main window's widgets: the device lists, the
// meters, the fill bar and the buttons as the engine drives them, with the
// buttons pressed as a person presses them, on the library's null devices.

#include <string>
#include <vector>

#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <gtest/gtest.h>

#include "app/alert.h"
#include "audio/level_meters.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "interface/window_on_null_devices.h"

namespace {

std::vector<std::string> alerts;

void record_alert(const char* text)
{
    alerts.emplace_back(text);
}

// What a click on a light button does: the lamp flips, then its callback runs.
void press(Fl_Light_Button* button)
{
    button->value(!button->value());
    button->do_callback();
}

class AppEngineView : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_alert_function(record_alert);
        build_window_on_null_devices();
        input_choice->value(0);
        output_choice->value(0);
        for (Fl_Progress* meter : {in_left_meter, in_right_meter, out_left_meter, out_right_meter})
            meter->maximum(1.0f);
        alerts.clear();
    }
    void TearDown() override
    {
        if (playing)
            stop_playing();
        set_alert_function(nullptr);
    }
};

void expect_controls_free()
{
    EXPECT_EQ(play_button->value(), 0);
    EXPECT_STREQ(play_button->label(), "Play");
    EXPECT_TRUE(delay_slider->active() && delay_input->active());
    EXPECT_TRUE(input_choice->active() && output_choice->active());
}

// The menu syntax of the list's add() would split, hide or merge these; each
// stays one plain entry with its own record.
TEST_F(AppEngineView, EveryDeviceIsOnePlainEntryCarryingItsRecord)
{
    static ma_device_info records[] = {
        record_named("Studio/Desk"), record_named("_Booth"), record_named("%s%n"),
        record_named("Back\\slash"), record_named("Twin"),   record_named("Twin"),
        record_named("&Mic"),
    };
    const int count = sizeof records / sizeof records[0];
    input_choice->clear();
    list_devices(list_input_device, records, count, "PulseAudio");

    ASSERT_EQ(input_choice->size() - 1, count);  // size() counts the terminating entry
    for (int i = 0; i < count; ++i) {
        const Fl_Menu_Item& item = input_choice->menu()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(item.user_data(), &records[i]);
        EXPECT_EQ(item.flags, 0);
        EXPECT_FALSE(item.submenu());
        EXPECT_EQ(item.label(), std::string(records[i].name) + " (PulseAudio)");
    }

    input_choice->value(5);
    EXPECT_EQ(chosen_input_device(), &records[5]);
    input_choice->value(99);  // a position past the end selects nothing new
    EXPECT_EQ(chosen_input_device(), &records[5]);
    input_choice->value(-1);
    EXPECT_EQ(chosen_input_device(), nullptr);
    input_choice->clear();
    EXPECT_EQ(chosen_input_device(), nullptr);
}

// A device that went away reads "[missing]" in red on its own entry; the
// list's other entries, and the list's text colour, stay as they were, and
// all is as before once it is back.
TEST_F(AppEngineView, OnlyTheMissingDevicesEntryTurnsRed)
{
    static ma_device_info records[] = {record_named("Desk"), record_named("Booth"), record_named("Rack")};
    output_choice->clear();
    list_devices(list_output_device, records, 3, "PulseAudio");
    output_choice->value(1);
    const Fl_Color list_colour = output_choice->textcolor();

    show_output_missing(true);
    EXPECT_EQ(std::string(output_choice->menu()[1].label()), "[missing] Booth (PulseAudio)");
    EXPECT_EQ(output_choice->menu()[1].labelcolor(), FL_RED);
    for (int other : {0, 2})
        EXPECT_NE(output_choice->menu()[other].labelcolor(), FL_RED) << other;
    EXPECT_EQ(output_choice->textcolor(), list_colour);

    show_output_missing(false);
    EXPECT_EQ(std::string(output_choice->menu()[1].label()), "Booth (PulseAudio)");
    EXPECT_NE(output_choice->menu()[1].labelcolor(), FL_RED);
    output_choice->clear();
}

TEST_F(AppEngineView, PlayLocksTheControlsFillsTheBarAndStopFreesThem)
{
    delay_input->value(0.05);
    delay_slider->value(0.05);
    press(play_button);
    ASSERT_TRUE(playing) << (alerts.empty() ? "" : alerts[0]);
    EXPECT_EQ(play_button->value(), 1);
    EXPECT_STREQ(play_button->label(), "Stop");
    EXPECT_FALSE(delay_slider->active() || delay_input->active());
    EXPECT_FALSE(input_choice->active() || output_choice->active());
    EXPECT_FLOAT_EQ(fill_bar->maximum(), 0.05f);

    Fl::add_timeout(0.01, tick, nullptr);
    ASSERT_TRUE(event_loop_until([] { return output_started; }, 5.0));
    EXPECT_FLOAT_EQ(fill_bar->value(), 0.05f);  // full, exactly

    press(play_button);
    EXPECT_FALSE(playing);
    expect_controls_free();
    EXPECT_EQ(fill_bar->value(), 0.0f);
    Fl::remove_timeout(tick);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(AppEngineView, ARefusedPlayPutsTheLampOut)
{
    input_choice->value(-1);
    press(play_button);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("No input device is selected.", 0), 0u) << alerts[0];
    EXPECT_FALSE(playing);
    expect_controls_free();
}

TEST_F(AppEngineView, SkipLightsWhileTheFilePlaysAndGoesOutWhenRefused)
{
    skip_file_input->value("/nonexistent/skip.wav");
    press(skip_button);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Cannot open file: /nonexistent/skip.wav");
    EXPECT_EQ(skip_button->value(), 0);

    show_skipping(true);
    EXPECT_EQ(skip_button->value(), 1);
    show_skipping(false);
    EXPECT_EQ(skip_button->value(), 0);
}

TEST_F(AppEngineView, MetersShowThePeaksAndClearToEmpty)
{
    input_peak[0] = 1.0f;
    input_peak[1] = 0.5f;
    output_peak[0] = 0.25f;
    output_peak[1] = 1.5f;
    update_meters();
    EXPECT_EQ(in_left_meter->value(), 1.0f);
    EXPECT_EQ(in_right_meter->value(), 0.5f);
    EXPECT_EQ(out_left_meter->value(), 0.25f);
    EXPECT_EQ(out_right_meter->value(), 1.5f);

    clear_input_meters(nullptr);
    clear_output_meters(nullptr);
    for (Fl_Progress* meter : {in_left_meter, in_right_meter, out_left_meter, out_right_meter})
        EXPECT_EQ(meter->value(), 0.0f);
}

// A change the bar cannot show is not drawn: the window would otherwise be
// copied to the screen on every tick.
TEST_F(AppEngineView, ALevelIsRedrawnOnlyWhenTheBarChanges)
{
    show_input_levels(0.5f, 0.5f);
    show_input_levels(0.5001f, 0.5f);  // less than a pixel of 610
    EXPECT_EQ(in_left_meter->value(), 0.5f);
    show_input_levels(0.6f, 0.5f);
    EXPECT_EQ(in_left_meter->value(), 0.6f);
    show_input_levels(-0.05f, -0.05f);  // empty either way
    show_input_levels(-0.1f, -0.1f);
    EXPECT_EQ(in_left_meter->value(), -0.05f);
}

}  // namespace

// The clocks' match is told on the fill bar's tooltip, with the drift the
// output follows; while it is measured, the bar has none.
TEST_F(AppEngineView, TheFillBarTellsHowTheClocksMatch)
{
    show_clock_match(clock_match::followed, 98.64);
    ASSERT_NE(fill_bar->tooltip(), nullptr);
    EXPECT_NE(std::string(fill_bar->tooltip()).find("+98.6 ppm"), std::string::npos);
    show_clock_match(clock_match::together, 0.0);
    EXPECT_NE(std::string(fill_bar->tooltip()).find("sample for sample"), std::string::npos);
    show_clock_match(clock_match::too_far, 0.0);
    EXPECT_NE(std::string(fill_bar->tooltip()).find("more than 0.5 %"), std::string::npos);
    show_clock_match(clock_match::measuring, 0.0);
    EXPECT_EQ(fill_bar->tooltip(), nullptr);
}
