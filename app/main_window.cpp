/*
 * Creates the main window with its widgets, connects the controls to their callbacks, and keeps
 * the shared widgets in global pointers through which other code reads and updates them. The
 * pointers are null until build_main_window has run, so it must come before any use of them.
 * Widgets join the window as they are made, which also fixes their drawing and keyboard order.
 * After that, show_progress serves the level meters and the fill bar, redrawing a bar only when
 * the change can be seen.
 */
#include "app/main_window.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/about.h"
#include "app/controls.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"

Fl_Double_Window* main_window = nullptr;
Fl_Choice* input_choice = nullptr;
Fl_Progress* in_left_meter = nullptr;
Fl_Progress* in_right_meter = nullptr;
Fl_Slider* delay_slider = nullptr;
Fl_Value_Input* delay_input = nullptr;
Fl_Progress* fill_bar = nullptr;
Fl_Choice* output_choice = nullptr;
Fl_Progress* out_left_meter = nullptr;
Fl_Progress* out_right_meter = nullptr;
Fl_File_Input* skip_file_input = nullptr;
Fl_Light_Button* play_button = nullptr;
Fl_Light_Button* skip_button = nullptr;
Fl_Button* mixer_button = nullptr;
Fl_Button* exit_button = nullptr;

// A frame is a plain box drawn behind the widgets that follow it; its label
// stands above its top-left corner.
static void add_frame(int x, int y, int w, int h, const char* label)
{
    // The widget keeps the label's pointer, not a copy, so callers pass text that outlives it,
    // such as a literal.
    Fl_Box* frame = new Fl_Box(x, y, w, h, label);
    frame->box(FL_EMBOSSED_FRAME);
    frame->align(FL_ALIGN_TOP_LEFT);
}

static Fl_Choice* add_device_list(int x, int y, int w, int h)
{
    Fl_Choice* list = new Fl_Choice(x, y, w, h);
    list->down_box(FL_BORDER_BOX);
    list->labeltype(FL_NO_LABEL);
    return list;
}

static Fl_Progress* add_meter(int x, int y, int w, int h, const char* label)
{
    Fl_Progress* meter = new Fl_Progress(x, y, w, h, label);
    meter->selection_color(FL_SELECTION_COLOR);
    // Puts the label outside the bar, in the 40 pixels left free between the device list's left
    // edge at 25 and the bar's at 65.
    meter->align(FL_ALIGN_LEFT);
    return meter;
}

static void add_delay_controls()
{
    add_frame(15, 155, 670, 75, "Delay in seconds");

    delay_slider = new Fl_Slider(25, 165, 565, 25);
    delay_slider->type(FL_HOR_NICE_SLIDER);
    delay_slider->box(FL_FLAT_BOX);
    delay_slider->minimum(0.01);
    delay_slider->maximum(3240);
    delay_slider->step(0.01);
    // The slider and the number field start with the same range, step and value. Their callbacks
    // keep them equal only when the user changes one, so a new default has to be set in both.
    delay_slider->value(1.0);
    delay_slider->callback(slider_changed);

    delay_input = new Fl_Value_Input(595, 165, 80, 25);
    delay_input->labeltype(FL_NO_LABEL);
    delay_input->minimum(0.01);
    delay_input->maximum(3240);
    delay_input->step(0.01);
    delay_input->value(1.0);
    delay_input->callback(delay_input_changed);

    fill_bar = new Fl_Progress(25, 195, 650, 25);
    fill_bar->selection_color(FL_SELECTION_COLOR);
}

static void add_buttons()
{
    // A light button is a toggle: a press flips its value before the callback runs, so code that
    // ends playing also has to put the value back to 0.
    play_button = new Fl_Light_Button(15, 460, 85, 60, "Play");
    play_button->callback(play_pressed);

    skip_button = new Fl_Light_Button(110, 460, 85, 60, "Skip");
    skip_button->callback(skip_pressed);

    mixer_button = new Fl_Button(475, 495, 100, 25, "Mixer");
    mixer_button->callback(mixer_pressed);

    exit_button = new Fl_Button(585, 495, 100, 25, "Exit");
    exit_button->callback(exit_pressed);

    // Made last although it stands above Exit, so the keyboard reaches it last.
    Fl_Button* about_button = new Fl_Button(585, 460, 100, 25, "About...");
    about_button->callback(about_pressed);
}

// The width of the filled part, in pixels, as the bar draws it.
static int filled_width(const Fl_Progress* bar, float value)
{
    float range = bar->maximum() - bar->minimum();
    // Written as a negated test so that NaN, too, counts as an empty range; the width below is
    // tested the same way.
    if (!(range > 0))
        return 0;
    float width = bar->w() * (value - bar->minimum()) / range + 0.5f;
    if (!(width > 0))
        return 0;
    // Compared before the cast, so a value far above the maximum gives the full width and never an
    // int out of range.
    return width < bar->w() ? static_cast<int>(width) : bar->w();
}

// Empty and full are set as they stand, so that a cleared meter reads 0 and a
// full fill bar reads its maximum; each is reached once, not every tick.
void show_progress(Fl_Progress* bar, float value)
{
    if (value == bar->value())
        return;
    bool at_an_end = value == 0.0f || value == bar->maximum();
    // Compares with the value last set, as a skipped one is not stored, so small steps add up
    // until they show. On a bar 610 pixels wide with a range of 0 to 100, going from 50 to 50.05
    // stays at 305 pixels and is skipped; 50.1 gives 306 and is drawn.
    if (at_an_end || filled_width(bar, value) != filled_width(bar, bar->value()))
        bar->value(value);
}

void build_main_window()
{
    main_window = new Fl_Double_Window(702, 531, "Lagorin");
    // The layout's own size is the minimum; the zeros set no upper limit.
    main_window->size_range(702, 531, 0, 0);
    main_window->align(FL_ALIGN_CLIP | FL_ALIGN_INSIDE);

    add_frame(15, 25, 670, 110, "Input Device");
    input_choice = add_device_list(25, 40, 650, 25);
    in_left_meter = add_meter(65, 75, 610, 25, "Left:");
    in_right_meter = add_meter(65, 100, 610, 25, "Right:");

    add_delay_controls();

    add_frame(15, 250, 670, 110, "Output Device");
    output_choice = add_device_list(25, 265, 650, 25);
    out_left_meter = add_meter(65, 300, 610, 25, "Left:");
    out_right_meter = add_meter(65, 325, 610, 25, "Right:");

    add_frame(15, 380, 670, 70, "Skip audio file");
    skip_file_input = new Fl_File_Input(30, 395, 540, 35);
    Fl_Button* browse_button = new Fl_Button(580, 405, 95, 25, "Browse");
    browse_button->callback(browse_pressed);

    add_buttons();

    // Ends the collecting of children; without it, widgets made later could land in this window.
    main_window->end();
    // With the window as its own resizable, all its widgets scale in proportion when it grows.
    main_window->resizable(main_window);
}
