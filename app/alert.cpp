#include "app/alert.h"

#include <FL/fl_ask.H>

static void show_in_alert_box(const char* text)
{
    fl_alert("%s", text);
}

static alert_function current_alert_function = show_in_alert_box;

void set_alert_function(alert_function function)
{
    current_alert_function = function ? function : show_in_alert_box;
}

void show_alert(const char* text)
{
    current_alert_function(text);
}
