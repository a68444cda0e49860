#include "app/icon.h"

#include <FL/Fl_Window.H>

#ifdef _WIN32

#include <windows.h>

// The resource script of the Windows build puts the icon in the executable.
static const int icon_resource = 1000;

void set_window_icon(Fl_Window* window)
{
    // A missing resource gives a null handle; the toolkit then uses the
    // system's generic application icon.
    HICON icon = LoadIconA(GetModuleHandle(nullptr), MAKEINTRESOURCEA(icon_resource));
    window->icon(static_cast<const void*>(icon));
}

#else

#include <FL/Fl_RGB_Image.H>

void set_window_icon(Fl_Window* window)
{
    static const int sizes[] = {16, 32, 256};
    std::vector<unsigned char> pixels[3];
    const Fl_RGB_Image* images[3];
    for (int i = 0; i < 3; ++i) {
        pixels[i] = draw_icon(sizes[i]);
        images[i] = new Fl_RGB_Image(pixels[i].data(), sizes[i], sizes[i], 4);
    }
    // The window keeps copies of its own.
    window->icons(images, 3);
    for (const Fl_RGB_Image* image : images)
        delete image;
}

#endif
