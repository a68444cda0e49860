// Starting another program beside this one, such as the volume mixer. POSIX
// systems only; Windows hands such things to the shell instead.
//
// GUI thread. The call waits only until the new program is running or has
// failed to start, never for it to end, and leaves nothing behind to reap.
#pragma once

#include <string>

// Starts `name` with no arguments, found on PATH as the shell would find it
// (a name holding a slash is taken as a path), in a session of its own. It
// gets our environment and standard output and error, standard input from
// /dev/null, every signal at its default and unblocked, and no other
// descriptor of ours. True once the program is running: its exec succeeded.
bool start_program(const std::string& name);
