// The About dialog. GUI thread only.
#pragma once

#include <string>

class Fl_Widget;
class Fl_Window;

// The dialog built last; empty until About... is first pressed and again once
// that dialog has been closed.
extern Fl_Window* about_window;

void about_pressed(Fl_Widget*, void*);
void open_link(Fl_Widget* button, void* uri);
void about_close_pressed(Fl_Widget* button, void*);

// The build date as the program carries it, in the form "Mmm dd yyyy".
const char* build_date();

// The dialog's two-line text for a build date of the form "Mmm dd yyyy":
// "Lagorin VERSION Build yyyymmdd 64bit" (the version of CMakeLists.txt), a
// line feed and the maker's notice, cut to 253 characters. An unknown month
// text gives the month number 13.
std::string about_text_for(const char* date, const char* notice);

// The line under that text in the dialog: the licence the program is
// under, fixed in it whatever the build settings' notice says.
extern const char licence_notice[];

// A label that shows `text` as it stands: the toolkit reads '@' as the start
// of a symbol, and "@@" as one at sign.
std::string label_showing(const char* text);

// The host part of a URI such as "https://host/path".
std::string host_name(const char* uri);
