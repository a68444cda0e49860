#include "app/controls.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl_File_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/filename.H>

#include "app/alert.h"
#include "app/main_window.h"
#include "build_settings.h"
#ifndef _WIN32
#include "app/launcher.h"
#endif

#ifdef _WIN32
const char* const mixer_uri = "file://C:/Windows/System32/SndVol.exe";
#endif

// The two delay widgets show one value. Neither copy is clamped or rounded to
// the step: what the user typed is what Play will use. Setting a value from
// code does not call the other widget's callback, so nothing echoes back.
void slider_changed(Fl_Widget*, void*)
{
    delay_input->value(delay_slider->value());
}

void delay_input_changed(Fl_Widget*, void*)
{
    delay_slider->value(delay_input->value());
}

void browse_pressed(Fl_Widget*, void*)
{
    auto chooser = std::make_unique<Fl_Native_File_Chooser>(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser->title("Pick a WAV file");
    chooser->filter("WAV Files\t*.wav");
    switch (chooser->show()) {
    case -1: {
        char text[1024];
        std::snprintf(text, sizeof text, "ERROR: %s", chooser->errmsg());
        show_alert(text);
        break;
    }
    case 1:
        break;
    default: {
        const char* path = chooser->filename();
        skip_file_input->value(path ? path : "");
        break;
    }
    }
}

#ifndef _WIN32
// Empty entries, such as a stray ';' leaves, name nothing and are skipped.
std::vector<std::string> mixer_programs()
{
    std::vector<std::string> programs;
    std::string setting = LAGORIN_MIXER_PROGRAMS_SETTING;
    std::size_t start = 0;
    while (start <= setting.size()) {
        std::size_t end = setting.find(';', start);
        if (end == std::string::npos)
            end = setting.size();
        if (end > start)
            programs.push_back(setting.substr(start, end - start));
        start = end + 1;
    }
    return programs;
}

void start_mixer(const std::vector<std::string>& programs)
{
    std::string tried;
    for (const std::string& program : programs) {
        if (start_program(program))
            return;
        tried += (tried.empty() ? "" : ", ") + program;
    }
    if (programs.empty()) {
        show_alert("No volume mixer could be started: this build names none.");
        return;
    }
    std::string message = "No volume mixer could be started. Tried: " + tried + ".\n"
                          "Install one of them, then press Mixer again.";
    show_alert(message.c_str());
}
#endif

void mixer_pressed(Fl_Widget*, void*)
{
#ifdef _WIN32
    char message[512];
    message[0] = '\0';
    if (fl_open_uri(mixer_uri, message, sizeof message) == 0)
        show_alert(message);
#else
    // A desktop's opener shows files; it does not run programs, so the mixer
    // is started directly.
    start_mixer(mixer_programs());
#endif
}

void exit_pressed(Fl_Widget*, void*)
{
    std::exit(0);
}
