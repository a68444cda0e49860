#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/main_window.h"
#include "app/options.h"
#include "app/remote_server.h"
#include "audio/delay_move.h"
#include "audio/event_log.h"
#include "audio/play_control.h"
#include "build_settings.h"
#include "miniaudio.h"

// The token comes from -remote-token, else from the environment, where
// other users of the machine cannot read it as they can a command line.
static std::string remote_token()
{
    const char* token = opt_remote_token ? opt_remote_token : std::getenv("LAGORIN_REMOTE_TOKEN");
    return token ? token : "";
}

static void start_remote_control()
{
    remote_address address;
    std::string reason;
    if (!read_remote_address(opt_remote_address, address, reason) ||
        !start_remote_server(address, remote_token(), reason))
        Fl::fatal("The remote control cannot start: %s.", reason.c_str());
}

void read_command_line(int argc, char** argv)
{
    int i = 1;
    if (Fl::args(argc, argv, i, parse_option) < argc) {
        // The text holds the user's argument, so it is handed over as data,
        // never as the format.
        Fl::fatal("%s", usage_text(argv[i], argv[0]).c_str());
    }
    // Before anything that opens a file, a port, a display or a device, so
    // that it answers on any machine.
    if (opt_print_version) {
        std::printf("lagorin %s\n", LAGORIN_VERSION);
        std::exit(0);
    }
    // A log asked for and not written would be found empty after the night
    // it was meant for: better not to start.
    std::string reason;
    if (opt_log_file && !log_to_file(opt_log_file, &reason))
        Fl::fatal("Cannot open the log file %s: %s", opt_log_file, reason.c_str());
    if (opt_remote_address)
        start_remote_control();
}

// The name of the device that the list's entry at `position` opens, as the
// library gives it: the entry's text without the backend, and never cut short.
static const char* device_name_at(const Fl_Choice* list, int position)
{
    const auto* record = static_cast<const ma_device_info*>(list->menu()[position].user_data());
    return record ? record->name : "";
}

// The entry whose device is called `name`, else the first whose device's name
// contains it; -1 when none does. An exact match comes first so that "Line In"
// is not taken by an earlier "Line In 2".
static int position_of_device_named(const Fl_Choice* list, const char* name)
{
    int entries = list->size() - 1;  // size() counts the menu's terminating entry
    for (int position = 0; position < entries; ++position) {
        if (std::strcmp(device_name_at(list, position), name) == 0)
            return position;
    }
    for (int position = 0; position < entries; ++position) {
        if (std::strstr(device_name_at(list, position), name))
            return position;
    }
    return -1;
}

// By name when the option gave one, else by position. A name that matches
// nothing, like a position past the end, leaves the list without a selection;
// a negative position selects the first entry.
static void select_device(Fl_Choice* list, int position, const char* name)
{
    if (name)
        list->value(position_of_device_named(list, name));
    else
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

// Held to 1 to 20 %; zero, a negative value and NaN leave the 5 %.
static void apply_rate_option()
{
    set_move_rate_percent(opt_move_rate_percent > 0 ? opt_move_rate_percent : 5.0);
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
    select_device(input_choice, opt_input_index, opt_input_name);
    select_device(output_choice, opt_output_index, opt_output_name);
    apply_delay_option();
    apply_rate_option();
    set_meter_ranges();
    Fl::add_timeout(0.01, tick, nullptr);

    if (opt_autoplay && !playing && start_playing())
        play_button->setonly();
    if (opt_skip_file)
        skip_file_input->value(opt_skip_file);
}
