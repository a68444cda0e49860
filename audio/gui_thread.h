// Handing work from a device thread to the GUI thread.
//
// Fl::awake(handler, data) queues a handler that the GUI thread's event loop
// runs once, in the order posted. It is not free: it takes the toolkit's
// mutex over its queue (the GUI thread holds it briefly while it empties the
// queue), allocates the queue on its first use, writes to a pipe to wake the
// event loop, and fails when the queue already holds 1024 handlers. It never
// takes the toolkit lock that the GUI thread holds while it waits in
// ma_device_uninit, so a device thread may call it; but a callback calls it
// only on the rare event (a failure, a stop, the end of a file), never for
// every block.
#pragma once

// Shows `message`, a constant text, from any thread: the GUI thread shows it
// with show_alert once its event loop runs.
void post_alert(const char* message);
