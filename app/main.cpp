// Lagorin: delays live audio from an input device to an output device.

#include <cstdio>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include "app/icon.h"
#include "app/main_window.h"
#include "app/options.h"
#include "audio/device_lists.h"
#include "audio/play_control.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

// The C runtime hands main() its arguments in the ANSI code page; the toolkit
// and the skip player take UTF-8. The arguments are read again from the wide
// command line. They live as long as the process, as the option values expect.
static char** utf8_arguments(int& argc)
{
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide)
        return nullptr;
    char** arguments = new char*[argc + 1];
    for (int i = 0; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = new char[size > 0 ? size : 1]();
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arguments[i], size, nullptr, nullptr);
    }
    arguments[argc] = nullptr;
    LocalFree(wide);
    return arguments;
}
#endif

// Ends the process with the usage text and status 1 when an argument is
// accepted neither by parse_option nor by the toolkit.
static void read_command_line(int argc, char** argv)
{
    int i = 1;
    if (Fl::args(argc, argv, i, parse_option) < argc) {
        // The text holds the user's argument, so it is handed over as data,
        // never as the format.
        Fl::fatal("%s", usage_text(argv[i], argv[0]).c_str());
    }
}

static void select_device(Fl_Choice* list, int position)
{
    list->value(position < 0 ? 0 : position);
}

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

int main(int argc, char** argv)
{
#ifdef _WIN32
    int wide_argc = 0;
    if (char** arguments = utf8_arguments(wide_argc)) {
        argc = wide_argc;
        argv = arguments;
    }
#endif
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Before any other toolkit call: turns on the toolkit's thread support and
    // makes this the GUI thread that Fl::awake delivers to.
    Fl::lock();
    read_command_line(argc, argv);

    build_main_window();
    fill_device_lists();
    select_device(input_choice, opt_input_index);
    select_device(output_choice, opt_output_index);
    apply_delay_option();
    set_meter_ranges();
    Fl::add_timeout(0.01, tick, nullptr);

    if (opt_autoplay && !playing && start_playing())
        play_button->setonly();
    if (opt_skip_file)
        skip_file_input->value(opt_skip_file);

    set_window_icon(main_window);
    main_window->show(argc, argv);
    return Fl::run();
}
