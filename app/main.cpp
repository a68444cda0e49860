// Lagorin: delays live audio from an input device to an output device.

#include <cstdio>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include "app/headless.h"
#include "app/icon.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/startup.h"
#include "audio/device_lists.h"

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
    if (opt_headless)
        return run_headless();

    build_main_window();
    fill_device_lists();
    apply_start_up_options();

    set_window_icon(main_window);
    main_window->show(argc, argv);
    return Fl::run();
}
