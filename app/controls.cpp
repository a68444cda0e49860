#include "app/controls.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <FL/Fl_File_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/filename.H>

#include "app/alert.h"
#include "app/main_window.h"
#include "build_settings.h"

#ifdef _WIN32
const char* const mixer_uri = "file://C:/Windows/System32/SndVol.exe";
#else
const char* const mixer_uri = LAGORIN_MIXER_URI_SETTING;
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

void mixer_pressed(Fl_Widget*, void*)
{
    char message[512];
    message[0] = '\0';
    if (fl_open_uri(mixer_uri, message, sizeof message) == 0)
        show_alert(message);
}

void exit_pressed(Fl_Widget*, void*)
{
    std::exit(0);
}
