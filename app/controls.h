// Callbacks of the delay widgets and of the Browse, Mixer and Exit buttons.
// All run on the GUI thread and none touches the audio engine.
#pragma once

class Fl_Widget;

// The URI the Mixer button hands to the desktop.
extern const char* const mixer_uri;

void slider_changed(Fl_Widget*, void*);
void delay_input_changed(Fl_Widget*, void*);
void browse_pressed(Fl_Widget*, void*);
void mixer_pressed(Fl_Widget*, void*);
void exit_pressed(Fl_Widget*, void*);
