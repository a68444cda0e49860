// The command-line options: the value rule, the handler, the walk through
// Fl::args together with the toolkit's own options, and the usage text.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include "app/options.h"
#include "interface/arguments.h"

namespace {

const std::string long_digits(5000, '9');
const std::string not_utf8 = "\xff\xfe\xc3\x28";

class AppOptions : public ::testing::Test {
protected:
    void SetUp() override { reset_options(); }
    void TearDown() override { reset_options(); }
};

// --- option_value -----------------------------------------------------------

struct value_case {
    const char* name;
    std::vector<std::string> words;
    int position;            // of the option, in argv
    const char* expected;    // null: not this option
    bool is_next_argument;   // the value is argv[position + 1] itself
};

TEST_F(AppOptions, ValueRule)
{
    const value_case cases[] = {
        {"-in", {"-in", "3"}, 1, "3", true},
        {"-in", {"-in"}, 1, "1", false},                     // last: "1"
        {"-in", {"-in", "-play"}, 1, "1", false},            // next begins with '-': "1"
        {"-in", {"-in", "-5"}, 1, "1", false},
        {"-in", {"-in", "-"}, 1, "1", false},
        {"-in", {"-in", ""}, 1, "", true},                   // an empty value is a value
        {"-in", {"-in", " -5"}, 1, " -5", true},
        {"-skipfile", {"-play", "-skipfile", "a b.wav"}, 2, "a b.wav", true},
        {"-in", {"-IN", "3"}, 1, nullptr, false},            // case matters
        {"-in", {"-in ", "3"}, 1, nullptr, false},           // the whole argument
        {"-in", {"-i", "3"}, 1, nullptr, false},             // no abbreviations
        {"-in", {"--in", "3"}, 1, nullptr, false},
        {"-in", {"-input", "3"}, 1, nullptr, false},
        {"-in", {"-out", "3"}, 1, nullptr, false},
    };
    for (const auto& c : cases) {
        arguments args(c.words);
        const char* value = option_value(c.name, args.argc(), args.argv(), c.position);
        SCOPED_TRACE(std::string(c.name) + " in " + args.shown());
        if (!c.expected) {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, c.expected);
        if (c.is_next_argument) {
            EXPECT_EQ(value, args.argv()[c.position + 1]) << "the value must be the argument itself";
        }
    }
}

TEST_F(AppOptions, ValueRuleStopsAtArgc)
{
    // An argument past argc is never read as the value, whatever it holds.
    arguments args({"-delay", "7"});
    EXPECT_STREQ(option_value("-delay", 2, args.argv(), 1), "1");
    EXPECT_STREQ(option_value("-delay", 3, args.argv(), 1), "7");
}

// --- parse_option on its own ------------------------------------------------

TEST_F(AppOptions, HandlerDeclinesOthersAndLeavesEverythingAlone)
{
    const std::vector<std::string> others = {
        "-x", "-h", "--help", "-PLAY", "-Play", "-In", "-DELAY", "-skip", "-skipfile=x", "-play1",
        "play", "in", "-", "--", "", "-geometry", "-title", "%s%n", not_utf8, std::string(20000, 'a'),
        "-version", "--Version", "--versio", "--version=1", "-V", "-v"};
    for (const auto& word : others) {
        arguments args({"-in", "4", word, "7"});
        int i = 3;
        EXPECT_EQ(parse_option(args.argc(), args.argv(), i), 0) << args.shown();
        EXPECT_EQ(i, 3) << args.shown();
    }
    EXPECT_EQ(opt_input_index, 0);
    EXPECT_EQ(opt_output_index, 0);
    EXPECT_EQ(opt_input_name, nullptr);
    EXPECT_EQ(opt_output_name, nullptr);
    EXPECT_FALSE(opt_autoplay);
    EXPECT_FALSE(opt_headless);
    EXPECT_FALSE(opt_print_version);
    EXPECT_EQ(opt_delay_seconds, 1.0f);
    EXPECT_STREQ(opt_skip_file, "");
}

struct handler_case {
    std::vector<std::string> words;
    int consumed;  // what parse_option returns for argv[1], and how far i moves
};

TEST_F(AppOptions, HandlerConsumesItsArguments)
{
    const handler_case cases[] = {
        {{"-play"}, 1},
        {{"-play", "1"}, 1},          // -play takes no value
        {{"-play", "-in"}, 1},
        {{"-headless"}, 1},
        {{"-headless", "1"}, 1},      // -headless takes no value either
        {{"--version"}, 1},
        {{"--version", "1"}, 1},      // nor --version
        {{"-delay", "2"}, 2},
        {{"-rate", "10"}, 2},
        {{"-rate", "-5"}, 1},
        {{"-in", "2", "-out"}, 2},
        {{"-out", "2"}, 2},
        {{"-skipfile", "a.wav"}, 2},
        {{"-skipfile", ""}, 2},
        {{"-in", "-play"}, 1},        // the '-' argument is left for the walk
        {{"-delay", "-5"}, 1},
        {{"-skipfile", "-"}, 1},
        {{"-out", "--"}, 1},
    };
    for (const auto& c : cases) {
        arguments args(c.words);
        int i = 1;
        EXPECT_EQ(parse_option(args.argc(), args.argv(), i), c.consumed) << args.shown();
        EXPECT_EQ(i, 1 + c.consumed) << args.shown();
    }
}

TEST_F(AppOptions, HandlerAsLastArgumentEndsTheWalk)
{
    for (const char* option : {"-in", "-out", "-delay", "-skipfile", "-play"}) {
        arguments args({"-play", option});
        int i = 2;
        EXPECT_GT(parse_option(args.argc(), args.argv(), i), 0) << option;
        EXPECT_GE(i, args.argc()) << option;
    }
}

// --- numbers and texts ----------------------------------------------------------

struct int_case {
    std::string text;
    int expected;
};

TEST_F(AppOptions, DevicePositions)
{
    const int_case cases[] = {
        {"0", 0},
        {"3", 3},
        {"+5", 5},
        {" 7", 7},              // leading white space is skipped
        {"\t 8", 8},
        {"7abc", 7},            // stops at the first character that does not fit
        {"3.9", 3},
        {"1e3", 1},
        {"0x10", 0},            // decimal only
        {" -3", -3},            // a sign after a space is still a number
        {"+0", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},            // beyond an int: the nearest end
        {"99999999999999999999999", INT_MAX},
        {" -2147483648", INT_MIN},
        {" -99999999999999999999999", INT_MIN},
        {long_digits, INT_MAX},
    };
    for (const auto& c : cases) {
        for (const char* option : {"-in", "-out"}) {
            reset_options();
            arguments args({option, c.text});
            int i = 1;
            ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2) << option << " '" << c.text << "'";
            int got = std::strcmp(option, "-in") == 0 ? opt_input_index : opt_output_index;
            int other = std::strcmp(option, "-in") == 0 ? opt_output_index : opt_input_index;
            EXPECT_EQ(got, c.expected) << option << " '" << c.text << "'";
            EXPECT_EQ(other, 0) << option << " must not set the other list";
            EXPECT_EQ(opt_input_name, nullptr) << option << " '" << c.text << "' is a number, not a name";
            EXPECT_EQ(opt_output_name, nullptr) << option << " '" << c.text << "' is a number, not a name";
        }
    }
}

// A value with no digit after the white space and sign names a device; the
// name is the argument itself, looked up only once the lists are filled.
TEST_F(AppOptions, DeviceNames)
{
    const std::vector<std::string> names = {
        "abc", "x", "x1", "", " ", "+", " -", " +x", ".5", "e5",
        "Monitor of Lagorin_Input", "Studio/Desk", "%s%n", not_utf8, std::string(20000, 'n')};
    for (const auto& name : names) {
        for (const char* option : {"-in", "-out"}) {
            reset_options();
            arguments args({option, name});
            SCOPED_TRACE(args.shown());
            int i = 1;
            ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2);
            bool input = std::strcmp(option, "-in") == 0;
            EXPECT_EQ(input ? opt_input_name : opt_output_name, args.argv()[2]) << "the name must be the argument itself";
            EXPECT_EQ(input ? opt_output_name : opt_input_name, nullptr) << "the other list must keep no name";
            EXPECT_EQ(opt_input_index, 0);
            EXPECT_EQ(opt_output_index, 0);
        }
    }
}

struct float_case {
    std::string text;
    double expected;  // compared as the float the option stores
};

TEST_F(AppOptions, DelaySeconds)
{
    const float_case cases[] = {
        {"2.5", 2.5},
        {"3", 3},
        {"5000", 5000},                 // beyond the slider's range: not clamped
        {"0.005", 0.005},               // below it: not clamped
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"%s%n", 0},
        {not_utf8, 0},
        {"2.5s", 2.5},
        {"1,5", 1},                     // the decimal separator is a point
        {" -2.5", -2.5},
        {"0x10", 16},                   // atof reads hexadecimal
        {"1e-50", 0},                   // too small for a float
        {"1e39", INFINITY},             // too large for a float
        {" -1e39", -INFINITY},
        {"inf", INFINITY},
        {"infinity", INFINITY},
        {long_digits, INFINITY},
    };
    for (const auto& c : cases) {
        reset_options();
        arguments args({"-delay", c.text});
        int i = 1;
        ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2) << "'" << c.text << "'";
        EXPECT_EQ(opt_delay_seconds, static_cast<float>(c.expected)) << "'" << c.text << "'";
    }

    arguments nan_args({"-delay", "nan"});
    int i = 1;
    parse_option(nan_args.argc(), nan_args.argv(), i);
    EXPECT_TRUE(std::isnan(opt_delay_seconds));
}

// -rate reads its number as -delay does; start-up holds it to its range.
TEST_F(AppOptions, RatePercent)
{
    EXPECT_EQ(opt_move_rate_percent, 5.0f);
    const struct {
        const char* text;
        float expected;
    } cases[] = {{"10", 10.0f}, {"2.5", 2.5f}, {"25", 25.0f}, {"abc", 0.0f}, {"7%", 7.0f}};
    for (const auto& c : cases) {
        reset_options();
        arguments args({"-rate", c.text});
        int i = 1;
        ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2) << "'" << c.text << "'";
        EXPECT_EQ(opt_move_rate_percent, c.expected) << "'" << c.text << "'";
    }
    reset_options();
    EXPECT_EQ(opt_move_rate_percent, 5.0f);
}

TEST_F(AppOptions, DelayIsKeptInSinglePrecision)
{
    arguments args({"-delay", "1.1"});
    int i = 1;
    parse_option(args.argc(), args.argv(), i);
    // Widened again, as start-up hands it to the widgets.
    double widened = opt_delay_seconds;
    EXPECT_NE(widened, 1.1);
    EXPECT_NEAR(widened, 1.100000023841858, 1e-15);
}

TEST_F(AppOptions, SkipFileIsTheArgumentItself)
{
    const std::vector<std::string> texts = {"take 1.wav", "", "%s%n", not_utf8, std::string(100000, 'f'),
                                            "C:\\audio\\jingle.wav"};
    for (const auto& text : texts) {
        reset_options();
        arguments args({"-skipfile", text});
        int i = 1;
        ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2);
        EXPECT_EQ(opt_skip_file, args.argv()[2]) << "the text must not be copied";
        EXPECT_EQ(std::string(opt_skip_file), text);
    }
}

// -log takes its path as -skipfile does, and nothing else sets it.
TEST_F(AppOptions, LogFileIsTheArgumentItself)
{
    reset_options();
    EXPECT_EQ(opt_log_file, nullptr);
    arguments args({"-log", "night 1.log"});
    int i = 1;
    ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2);
    EXPECT_EQ(opt_log_file, args.argv()[2]) << "the text must not be copied";
    reset_options();
    EXPECT_EQ(opt_log_file, nullptr);
}

// -remote and -remote-token take their texts as they stand; neither sets the other.
TEST_F(AppOptions, RemoteAddressAndTokenAreTheArgumentsThemselves)
{
    reset_options();
    arguments args({"-remote", "0.0.0.0:8555", "-remote-token", "s3cret"});
    int i = 1;
    ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2);
    EXPECT_EQ(opt_remote_address, args.argv()[2]);
    EXPECT_EQ(opt_remote_token, nullptr);
    ASSERT_EQ(parse_option(args.argc(), args.argv(), i), 2);
    EXPECT_EQ(opt_remote_token, args.argv()[4]);
    reset_options();
    EXPECT_EQ(opt_remote_address, nullptr);
    EXPECT_EQ(opt_remote_token, nullptr);
}

// --- the walk through Fl::args ---------------------------------------------------

struct expected_options {
    int input = 0;
    int output = 0;
    bool autoplay = false;
    float delay = 1.0f;
    std::string skip_file = "";
    const char* input_name = nullptr;
    const char* output_name = nullptr;
};

struct walk_case {
    std::vector<std::string> words;
    int rejected;  // position of the argument that ends it, 0 when all are accepted
    expected_options options;
};

expected_options with_input(int n) { expected_options o; o.input = n; return o; }
expected_options with_output(int n) { expected_options o; o.output = n; return o; }
expected_options with_delay(float d) { expected_options o; o.delay = d; return o; }
expected_options with_skip(const char* s) { expected_options o; o.skip_file = s; return o; }
expected_options with_play() { expected_options o; o.autoplay = true; return o; }
expected_options with_names(const char* in, const char* out)
{
    expected_options o;
    o.input_name = in;
    o.output_name = out;
    return o;
}

// A name as a failure message shows it; null is no name.
std::string shown_name(const char* name) { return name ? "'" + std::string(name) + "'" : "no name"; }

const walk_case walk_cases[] = {
    {{}, 0, {}},
    {{"-in", "1", "-out", "2"}, 0, {1, 2, false, 1.0f, ""}},
    {{"-in", "1", "-out", "2", "-delay", "2.5", "-skipfile", "x"}, 0, {1, 2, false, 2.5f, "x"}},
    // Last argument: the value defaults to "1".
    {{"-in"}, 0, with_input(1)},
    {{"-out"}, 0, with_output(1)},
    {{"-delay"}, 0, with_delay(1.0f)},
    {{"-delay", "4", "-delay"}, 0, with_delay(1.0f)},
    {{"-skipfile"}, 0, with_skip("1")},
    // Repeated: the last one wins.
    {{"-delay", "2", "-delay", "3"}, 0, with_delay(3.0f)},
    {{"-in", "4", "-in", "7"}, 0, with_input(7)},
    {{"-skipfile", "a", "-skipfile", "b"}, 0, with_skip("b")},
    {{"-play", "-play"}, 0, with_play()},
    // An option followed by an argument beginning with '-' takes "1", and
    // that argument is read as one of its own.
    {{"-in", "-play"}, 0, {1, 0, true, 1.0f, ""}},
    {{"-skipfile", "-in", "3"}, 0, {3, 0, false, 1.0f, "1"}},
    {{"-out", "-delay", "2"}, 0, {0, 1, false, 2.0f, ""}},
    {{"-delay", "-title", "Demo"}, 0, with_delay(1.0f)},
    {{"-delay", "-5"}, 2, with_delay(1.0f)},
    {{"-in", "-3"}, 2, with_input(1)},
    {{"-skipfile", "-"}, 2, with_skip("1")},
    {{"-skipfile", "--"}, 2, with_skip("1")},
    // The toolkit's own options mix freely with the program's.
    {{"-title", "Demo", "-geometry", "800x600", "-in", "2"}, 0, with_input(2)},
    {{"-in", "2", "-geometry", "+10+20", "-name", "studio"}, 0, with_input(2)},
    {{"-in", ""}, 0, with_names("", nullptr)},  // an empty value is a name too
    // A name or a number, whichever comes last, counts.
    {{"-in", "Desk", "-out", "Twin"}, 0, with_names("Desk", "Twin")},
    {{"-in", "Desk", "-in", "2"}, 0, with_input(2)},
    {{"-in", "2", "-in", "Desk"}, 0, with_names("Desk", nullptr)},
    {{"-out", "Desk", "-out"}, 0, with_output(1)},
    {{"-in", "Monitor of Lagorin_Input", "-play"}, 0, {0, 0, true, 1.0f, "", "Monitor of Lagorin_Input"}},
    {{"-out", "Twin", "-in", "-skipfile", "x"}, 0, {1, 0, false, 1.0f, "x", nullptr, "Twin"}},
    {{"-skipfile", "", "-play"}, 0, {0, 0, true, 1.0f, ""}},
    // Rejected: the walk stops at the first argument that nobody takes.
    {{"-play", "1"}, 2, with_play()},
    {{"-h"}, 1, {}},
    {{"--help"}, 1, {}},
    {{"-x"}, 1, {}},
    {{"-PLAY"}, 1, {}},
    {{"-In", "1"}, 1, {}},
    {{"recording.wav"}, 1, {}},
    {{"-"}, 1, {}},
    {{"--"}, 1, {}},
    {{""}, 1, {}},
    {{"%s%n"}, 1, {}},
    {{not_utf8}, 1, {}},
    {{"-" + std::string(20000, 'x')}, 1, {}},
    {{"-geometry"}, 1, {}},
    {{"-title"}, 1, {}},
    {{"-geometry", "junk"}, 1, {}},
    {{"-in", "2", "-x", "-out", "3"}, 3, with_input(2)},
    {{"-in", "5", "--", "-out", "3"}, 3, with_input(5)},
};

TEST_F(AppOptions, CommandLineWalk)
{
    for (const auto& c : walk_cases) {
        reset_options();
        arguments args(c.words);
        SCOPED_TRACE(args.shown());
        int i = 1;
        int result = Fl::args(args.argc(), args.argv(), i, parse_option);
        if (c.rejected == 0) {
            EXPECT_GE(result, args.argc()) << "rejected at " << i;
        } else {
            EXPECT_LT(result, args.argc());
            EXPECT_EQ(i, c.rejected);
        }
        EXPECT_EQ(opt_input_index, c.options.input);
        EXPECT_EQ(opt_output_index, c.options.output);
        EXPECT_EQ(opt_autoplay, c.options.autoplay);
        EXPECT_EQ(opt_delay_seconds, c.options.delay);
        ASSERT_NE(opt_skip_file, nullptr);
        EXPECT_EQ(std::string(opt_skip_file), c.options.skip_file);
        EXPECT_EQ(shown_name(opt_input_name), shown_name(c.options.input_name));
        EXPECT_EQ(shown_name(opt_output_name), shown_name(c.options.output_name));
    }
}

// --- usage text --------------------------------------------------------------------

const char usage_format_for_x[] =
    "error: unknown option: -x\n"
    "usage: /opt/lagorin/lagorin [options]\n"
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

TEST_F(AppOptions, UsageText)
{
    EXPECT_EQ(usage_text("-x", "/opt/lagorin/lagorin"), usage_format_for_x);
}

TEST_F(AppOptions, UsageTextShowsEveryArgumentAsItStands)
{
    const std::string tail = std::string(usage_format_for_x).substr(std::strlen("error: unknown option: -x\n"));
    const std::vector<std::string> rejected = {"%s%n%d", "", not_utf8, std::string(100000, 'z'), "-geometry"};
    for (const auto& word : rejected) {
        std::string expected = "error: unknown option: " + word + "\n" + tail;
        EXPECT_EQ(usage_text(word.c_str(), "/opt/lagorin/lagorin"), expected) << word.size() << " bytes";
    }
    std::string odd_path = "/tmp/%s%n/" + std::string(5000, 'p');
    std::string text = usage_text("-x", odd_path.c_str());
    EXPECT_NE(text.find("usage: " + odd_path + " [options]\n"), std::string::npos);
}

}  // namespace
