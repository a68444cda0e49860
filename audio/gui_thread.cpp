/*
 * Queues a pointer to the text, uncopied, which the GUI thread later shows.
 */
#include "audio/gui_thread.h"

#include <FL/Fl.H>

#include "audio/engine_view.h"

static void show_posted_alert(void* message)
{
    show_alert(static_cast<const char*>(message));
}

void post_alert(const char* message)
{
    Fl::awake(show_posted_alert, const_cast<char*>(message));
}
