// Telling systemd how the headless service stands (a unit of Type=notify):
// ready once the command line has been carried out, alive as long as the
// event loop turns, stopping once asked to end. Written to the datagram
// socket systemd names in NOTIFY_SOCKET, as its protocol asks; nothing is
// sent where it names none (started by hand, or on Windows). GUI thread.
#pragma once

// Sends `state` ("READY=1", "STOPPING=1", ...); false where there is no
// socket to send to or the send failed.
bool tell_service_manager(const char* state);

// READY=1, and from then on WATCHDOG=1 from the event loop at half the
// interval systemd asks for in WATCHDOG_USEC (when it asks, and of this
// process): an event loop that hangs is then restarted by systemd.
void tell_service_manager_ready();

// STOPPING=1. The watchdog goes on while the devices close: the event loop
// still turns.
void tell_service_manager_stopping();
