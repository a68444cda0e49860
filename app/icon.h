// The program's icon on its main window. GUI thread only.
#pragma once

#include "app/icon_image.h"

class Fl_Window;

// Gives `window` the program's icon. Call it before the window is shown.
// On Windows that is icon group 1000 of the executable's resources; elsewhere
// the icon is drawn here in the sizes the desktop picks from.
void set_window_icon(Fl_Window* window);
