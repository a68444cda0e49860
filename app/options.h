// Command-line options of the program.
//
// The option values are written only by parse_option while Fl::args walks the
// command line, and read only by the start-up sequence in main(). GUI thread only.
#pragma once

#include <string>

extern int opt_input_index;      // -in: position in the capture device list
extern int opt_output_index;     // -out: position in the playback device list
// -in / -out given a name rather than a number, so that a command line keeps
// its devices when they are listed in another order: looked up once the lists
// are filled; null when the value was a number. Points into argv, never copied.
extern const char* opt_input_name;
extern const char* opt_output_name;
extern bool opt_autoplay;        // -play
extern bool opt_headless;        // -headless: no window, no display
extern bool opt_print_version;   // --version: print the version and end
extern float opt_delay_seconds;  // -delay, single precision on purpose
// -rate: the percent of the time played by which a new delay is reached
// while playing; start-up holds it to 1 to 20.
extern float opt_move_rate_percent;
extern const char* opt_skip_file;  // -skipfile: points into argv, never copied
extern const char* opt_log_file;   // -log: null unless given; points into argv
// -remote: "[ADDR:]PORT" to serve the remote panel on, null unless given;
// -remote-token: the token its requests carry. Both point into argv.
extern const char* opt_remote_address;
extern const char* opt_remote_token;

// The value text of option `name` at argv[i], or null when argv[i] is not
// exactly `name`. The value is "1" when there is no next argument or when the
// next argument begins with '-'; otherwise it is the next argument.
const char* option_value(const char* name, int argc, char** argv, int i);

// The handler given to Fl::args. Returns how many arguments it consumed and
// advances i past them; returns 0 and leaves i alone for anything else.
int parse_option(int argc, char** argv, int& i);

// The text shown for an argument that nobody accepts.
std::string usage_text(const char* rejected_argument, const char* program_path);

// Puts every option value back to its default.
void reset_options();
