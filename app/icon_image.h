// The program's icon image, drawn in code so that no image file has to travel
// with the program. Plain computation: it needs no toolkit and no window, so
// the build can also turn it into the icon file of the Windows executable.
// Any thread.
#pragma once

#include <vector>

// The icon at size x size pixels, as RGBA bytes, row by row from the top.
// Colour values are not premultiplied by alpha.
std::vector<unsigned char> draw_icon(int size);
