#include "app/options.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int opt_input_index = 0;
int opt_output_index = 0;
const char* opt_input_name = nullptr;
const char* opt_output_name = nullptr;
bool opt_autoplay = false;
bool opt_headless = false;
bool opt_print_version = false;
float opt_delay_seconds = 1.0f;
float opt_move_rate_percent = 5.0f;
const char* opt_skip_file = "";
const char* opt_log_file = nullptr;
const char* opt_remote_address = nullptr;
const char* opt_remote_token = nullptr;

void reset_options()
{
    opt_input_index = 0;
    opt_output_index = 0;
    opt_input_name = nullptr;
    opt_output_name = nullptr;
    opt_autoplay = false;
    opt_headless = false;
    opt_print_version = false;
    opt_delay_seconds = 1.0f;
    opt_move_rate_percent = 5.0f;
    opt_skip_file = "";
    opt_log_file = nullptr;
    opt_remote_address = nullptr;
    opt_remote_token = nullptr;
}

const char* option_value(const char* name, int argc, char** argv, int i)
{
    if (std::strcmp(argv[i], name) != 0)
        return nullptr;
    if (i + 1 >= argc)
        return "1";
    if (argv[i + 1][0] == '-')
        return "1";
    return argv[i + 1];
}

// atoi for every number that fits an int; a number beyond that range gives the
// nearest end of it instead of whatever the overflow would make of it.
static int to_int(const char* text)
{
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// A device value is a number when strtol reads at least one digit from it,
// after optional white space and a sign, just where atoi finds one: "2",
// " -1", "3rd" and "0x10" are the numbers 2, -1, 3 and 0. Anything else, the
// empty text included, is a device name.
static bool is_number(const char* text)
{
    char* end = nullptr;
    std::strtol(text, &end, 10);
    return end != text;
}

// The value of -in or -out. Either one replaces what an earlier -in (-out)
// gave, whether that was a number or a name.
static void read_device_value(const char* value, int& position, const char*& name)
{
    if (is_number(value)) {
        position = to_int(value);
        name = nullptr;
    } else {
        position = 0;
        name = value;
    }
}

// atof narrowed to float. A finite double beyond the float range becomes an
// infinity of the same sign, as the hardware would round it; the plain cast
// would be undefined there.
static float to_float(const char* text)
{
    double value = std::atof(text);
    if (value > FLT_MAX)
        return INFINITY;
    if (value < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(value);
}

// How far an option with a value moves the walk. When the next argument begins
// with '-' it was not taken as the value, so it is offered to the parsers as an
// argument of its own: "-in -play" selects device 1 and starts playing, and
// "-delay -5" is rejected as the unknown option "-5" rather than silently eaten.
static int arguments_taken(int argc, char** argv, int i)
{
    if (i + 1 < argc && argv[i + 1][0] == '-')
        return 1;
    return 2;
}

int parse_option(int argc, char** argv, int& i)
{
    if (option_value("-play", argc, argv, i)) {
        opt_autoplay = true;
        i += 1;
        return 1;
    }
    if (option_value("-headless", argc, argv, i)) {
        opt_headless = true;
        i += 1;
        return 1;
    }
    if (option_value("--version", argc, argv, i)) {
        opt_print_version = true;
        i += 1;
        return 1;
    }

    int taken = arguments_taken(argc, argv, i);
    if (const char* value = option_value("-delay", argc, argv, i)) {
        opt_delay_seconds = to_float(value);
    } else if (const char* value = option_value("-rate", argc, argv, i)) {
        opt_move_rate_percent = to_float(value);
    } else if (const char* value = option_value("-in", argc, argv, i)) {
        read_device_value(value, opt_input_index, opt_input_name);
    } else if (const char* value = option_value("-out", argc, argv, i)) {
        read_device_value(value, opt_output_index, opt_output_name);
    } else if (const char* value = option_value("-skipfile", argc, argv, i)) {
        opt_skip_file = value;
    } else if (const char* value = option_value("-log", argc, argv, i)) {
        opt_log_file = value;
    } else if (const char* value = option_value("-remote", argc, argv, i)) {
        opt_remote_address = value;
    } else if (const char* value = option_value("-remote-token", argc, argv, i)) {
        opt_remote_token = value;
    } else {
        return 0;
    }
    i += taken;
    return taken;
}

std::string usage_text(const char* rejected_argument, const char* program_path)
{
    static const char format[] =
        "error: unknown option: %s\n"
        "usage: %s [options]\n"
        " -h | --help     : print extended help message\n"
        " --version : print the version and exit\n"
        " -in # : input device\n"
        " -out # : output device\n"
        " -play # : auto start playing\n"
        " -delay # : set delay in seconds (f.e. 1.1)\n"
        " -rate # : percent a new delay is reached at while playing (1 to 20, default 5)\n"
        " -skipfile <path> : set the skipfile\n"
        " -log <path> : append the event log to a file\n"
        " -remote [addr:]port : answer the remote panel and API there\n"
        " -remote-token <token> : the token remote requests must carry\n"
        " -headless : run without a window, driven by -play or -remote\n"
        " plus standard FLTK options\n";
    // Arguments can be of any length, so size the text first.
    int length = std::snprintf(nullptr, 0, format, rejected_argument, program_path);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, rejected_argument, program_path);
    text.resize(static_cast<size_t>(length));
    return text;
}
