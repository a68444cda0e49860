// Messages for the user. GUI thread only; audio threads go through post_alert.
#pragma once

// Shows `text` as it stands in the toolkit's modal alert box. The text is
// never read as a format, whatever it holds.
void show_alert(const char* text);

// Where show_alert sends its text. Tests put a recorder here so that nothing
// waits for a person to close a box.
using alert_function = void (*)(const char* text);
void set_alert_function(alert_function function);
