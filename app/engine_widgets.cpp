// The engine's view of the window (audio/engine_view.h), on the widgets of
// the main window. The only code that maps what the engine asks and shows
// onto widgets. GUI thread only.

#include "audio/engine_view.h"

#include <cstdio>
#include <string>

#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/main_window.h"
#include "app/shown_state.h"

static shown_state shown;

const shown_state& what_the_window_shows()
{
    return shown;
}

double chosen_delay_seconds()
{
    return delay_input->value();
}

static const ma_device_info* selected_record(const Fl_Choice* list)
{
    const Fl_Menu_Item* item = list->mvalue();
    return item ? static_cast<const ma_device_info*>(item->user_data()) : nullptr;
}

const ma_device_info* chosen_input_device()
{
    return selected_record(input_choice);
}

const ma_device_info* chosen_output_device()
{
    return selected_record(output_choice);
}

const char* chosen_skip_file()
{
    return skip_file_input->value();
}

// The text goes in through replace(), which takes it as it stands. add() would
// read it as menu syntax: a slash would open a submenu, a leading underscore
// draw a divider, and a second device of the same name would reuse the first
// one's entry.
static void add_entry(Fl_Choice* list, const char* text, const ma_device_info* record)
{
    int index = list->add("", 0, nullptr, const_cast<ma_device_info*>(record), 0);
    list->replace(index, text);
}

void list_input_device(const char* text, const ma_device_info* record)
{
    add_entry(input_choice, text, record);
}

void list_output_device(const char* text, const ma_device_info* record)
{
    add_entry(output_choice, text, record);
}

void show_input_levels(float left, float right)
{
    shown.input_levels[0] = left;
    shown.input_levels[1] = right;
    show_progress(in_left_meter, left);
    show_progress(in_right_meter, right);
}

void show_output_levels(float left, float right)
{
    shown.output_levels[0] = left;
    shown.output_levels[1] = right;
    show_progress(out_left_meter, left);
    show_progress(out_right_meter, right);
}

void show_fill_range(float delay_seconds)
{
    fill_bar->maximum(delay_seconds);
}

void show_fill(float seconds)
{
    shown.fill_seconds = seconds;
    show_progress(fill_bar, seconds);
}

// The fill bar's tooltip; none while the clocks are being measured.
void show_clock_match(clock_match match, double drift_ppm)
{
    shown.clock = match;
    shown.drift_ppm = match == clock_match::followed ? drift_ppm : 0.0;
    char text[200];
    switch (match) {
    case clock_match::measuring:
        fill_bar->tooltip(nullptr);
        return;
    case clock_match::together:
        std::snprintf(text, sizeof text,
                      "The input and output devices keep time together:\nthe delayed sound is "
                      "the input, sample for sample.");
        break;
    case clock_match::followed:
        std::snprintf(text, sizeof text,
                      "The input's clock runs %+.1f ppm against the output's:\nthe output "
                      "follows it, and the delay holds.",
                      drift_ppm);
        break;
    case clock_match::too_far:
        std::snprintf(text, sizeof text,
                      "The input and output devices' clocks differ by more than 0.5 %%:\nthe "
                      "delay drifts.");
        break;
    }
    fill_bar->copy_tooltip(text);
}

// Locked in this order, freed in the window's order.
void show_playing(bool playing)
{
    if (playing) {
        delay_slider->deactivate();
        input_choice->deactivate();
        output_choice->deactivate();
        delay_input->deactivate();
        play_button->label("Stop");
    } else {
        delay_slider->activate();
        delay_input->activate();
        input_choice->activate();
        output_choice->activate();
        play_button->value(0);
        play_button->label("Play");
    }
}

// The selected entry, which cannot change while playing, reads "[missing]"
// in front of its own text, in red, until the device is back; the list's
// other entries keep their colour. (The list's own text colour would turn
// every entry red.)
static void mark_missing(Fl_Choice* list, bool missing, std::string& own_text)
{
    int index = list->value();
    if (index < 0 || missing == !own_text.empty())
        return;
    // The lists are filled with add(), so their entries are the list's own
    // copies and may be changed.
    Fl_Menu_Item& entry = const_cast<Fl_Menu_Item&>(list->menu()[index]);
    if (missing) {
        own_text = list->text(index);
        list->replace(index, ("[missing] " + own_text).c_str());
        entry.labelcolor(FL_RED);
    } else {
        list->replace(index, own_text.c_str());
        own_text.clear();
        entry.labelcolor(FL_FOREGROUND_COLOR);
    }
    list->redraw();
}

void show_input_missing(bool missing)
{
    shown.input_missing = missing;
    static std::string own_text;
    mark_missing(input_choice, missing, own_text);
}

void show_output_missing(bool missing)
{
    shown.output_missing = missing;
    static std::string own_text;
    mark_missing(output_choice, missing, own_text);
}

void put_play_button_out()
{
    play_button->value(0);
}

void show_skipping(bool skipping)
{
    skip_button->value(skipping ? 1 : 0);
}
