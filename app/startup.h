// Start-up: the command line, and what its options do to the main window once
// it is built and its device lists are filled. GUI thread only, before the
// event loop runs.
#pragma once

// Reads the command line into the option values. Ends the process with the
// usage text and status 1 on the first argument that neither the program's
// options nor the toolkit's accept; with "lagorin VERSION" on standard output
// and status 0 for --version.
void read_command_line(int argc, char** argv);

// Applies the option values to the built window, in this order: selects the
// devices (a device name is looked up in the filled lists), sets the delay,
// gives the meters their range, arms the tick, starts playing (-play, lighting
// Play if the start worked) and fills the skip field.
void apply_start_up_options();
