// Callbacks of the delay widgets and of the Browse, Mixer and Exit buttons.
// All run on the GUI thread and none touches the audio engine.
#pragma once

#include <string>
#include <vector>

class Fl_Widget;

#ifdef _WIN32
// The URI the Mixer button hands to the shell: the Windows volume mixer.
extern const char* const mixer_uri;
#else
// The volume mixer programs that Mixer tries, in order: the build's
// LAGORIN_MIXER_PROGRAMS, a list separated by semicolons.
std::vector<std::string> mixer_programs();

// Starts the first of `programs` that starts (see start_program). When none
// does, an alert names every one that was tried. Returns without waiting for
// the mixer to end.
void start_mixer(const std::vector<std::string>& programs);
#endif

void slider_changed(Fl_Widget*, void*);
void delay_input_changed(Fl_Widget*, void*);
void browse_pressed(Fl_Widget*, void*);
void mixer_pressed(Fl_Widget*, void*);
void exit_pressed(Fl_Widget*, void*);
