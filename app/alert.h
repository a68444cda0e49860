// Messages for the user. GUI thread only; audio threads go through post_alert.
#pragma once

#include <string>

// Shows `text` as it stands in the toolkit's modal alert box. The text is
// never read as a format, whatever it holds.
void show_alert(const char* text);

// The last message shown, on one line, and when (as the event log stamps
// it); empty before the first. The remote status tells it, for a Lagorin
// that runs without a window.
struct shown_message {
    std::string text;
    std::string at;
};
const shown_message& last_message();

// Where show_alert sends its text. Tests put a recorder here so that nothing
// waits for a person to close a box.
using alert_function = void (*)(const char* text);
void set_alert_function(alert_function function);

// A remote request is answered with the messages its action showed, and
// cannot wait for someone to close a box. While it is carried out they are
// held: release_held_alerts returns their texts, one a line, and the window
// shows them as boxes once the GUI thread is free again. Either way each
// goes on the event log as it comes.
void hold_alerts();
std::string release_held_alerts();

// A box waits for its click in an event loop of its own, where a remote
// request may be carried out; shown from within an operation (a start
// refused halfway, the tick), the request would land in its middle. With the
// remote control on, every box is shown from the event loop instead, once
// whatever asked for it has finished.
void show_alerts_from_the_event_loop();
