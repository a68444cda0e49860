// The main window and the widgets other code works on.
//
// build_main_window() creates the window and its twenty children once, at
// start-up, without showing it. The window owns the widgets; nothing deletes
// them before the process ends. GUI thread only: no audio thread may touch a
// widget.
#pragma once

class Fl_Double_Window;
class Fl_Choice;
class Fl_Progress;
class Fl_Slider;
class Fl_Value_Input;
class Fl_File_Input;
class Fl_Light_Button;
class Fl_Button;

extern Fl_Double_Window* main_window;
extern Fl_Choice* input_choice;
extern Fl_Progress* in_left_meter;
extern Fl_Progress* in_right_meter;
extern Fl_Slider* delay_slider;
extern Fl_Value_Input* delay_input;
extern Fl_Progress* fill_bar;
extern Fl_Choice* output_choice;
extern Fl_Progress* out_left_meter;
extern Fl_Progress* out_right_meter;
extern Fl_File_Input* skip_file_input;
extern Fl_Light_Button* play_button;
extern Fl_Light_Button* skip_button;
extern Fl_Button* mixer_button;
extern Fl_Button* exit_button;

void build_main_window();

// Sets a bar's value when the bar as drawn changes, or when it reaches empty
// or full; otherwise leaves it. The meters and the fill bar are set a hundred
// times a second, and every redraw of the double-buffered window copies all
// of it to the screen.
void show_progress(Fl_Progress* bar, float value);
