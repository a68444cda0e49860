// The program's icon, drawn in code so that no image file has to travel with
// the executable. GUI thread only.
#pragma once

#include <vector>

class Fl_Window;

// The icon at size x size pixels, as RGBA bytes, row by row from the top.
std::vector<unsigned char> draw_icon(int size);

// Gives `window` the icon in the sizes the desktop picks from. Call it before
// the window is shown.
void set_window_icon(Fl_Window* window);
