// Running without a window and without a display (-headless), as a service
// on a machine in a rack that the studio drives through the remote control.
//
// The window's widgets are made but never shown: the engine and the remote
// control read and press them as they do the window's. Messages that would
// be boxes go to the event log and to the remote status instead. SIGTERM and
// SIGINT end it as Exit does, after the devices are closed. GUI thread.
#pragma once

// Runs until SIGTERM or SIGINT, once the command line is read, and gives the
// exit status. A start that nothing could ever start playing (neither
// -remote nor -play) is refused, with a message and status 1.
int run_headless();
