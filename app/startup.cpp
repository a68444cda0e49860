#include "app/startup.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/main_window.h"
#include "app/options.h"
#include "audio/play_control.h"

void read_command_line(int argc, char** argv)
{
    int i = 1;
    if (Fl::args(argc, argv, i, parse_option) < argc) {
        // The text holds the user's argument, so it is handed over as data,
        // never as the format.
        Fl::fatal("%s", usage_text(argv[i], argv[0]).c_str());
    }
}

// A position past the end of the list leaves it without a selection.
static void select_device(Fl_Choice* list, int position)
{
    list->value(position < 0 ? 0 : position);
}

// Not clamped to the widgets' range: what the command line says is what Play
// will use. Zero, a negative value and NaN leave the 1.0 the window starts with.
static void apply_delay_option()
{
    if (opt_delay_seconds > 0) {
        double delay = opt_delay_seconds;
        delay_input->value(delay);
        delay_slider->value(delay);
    }
}

static void set_meter_ranges()
{
    in_left_meter->maximum(1.0f);
    in_right_meter->maximum(1.0f);
    out_left_meter->maximum(1.0f);
    out_right_meter->maximum(1.0f);
}

void apply_start_up_options()
{
    select_device(input_choice, opt_input_index);
    select_device(output_choice, opt_output_index);
    apply_delay_option();
    set_meter_ranges();
    Fl::add_timeout(0.01, tick, nullptr);

    if (opt_autoplay && !playing && start_playing())
        play_button->setonly();
    if (opt_skip_file)
        skip_file_input->value(opt_skip_file);
}
