// The real executable, started as a process: what it says and how it ends for
// a command line it rejects, and its window on the test display for one it
// accepts. The window tests run the program on a display of their own; they
// find its windows by the process id the windows carry, and send events to a
// window itself rather than to wherever the pointer is.

// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "build_settings.h"
#include "interface/own_display.h"

extern char** environ;

namespace {

const char* const program = LAGORIN_EXECUTABLE;

using clock_type = std::chrono::steady_clock;

clock_type::time_point after(double seconds)
{
    return clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The program, started with `words` after its path. Ended by its id when the
// test is done with it, whatever state it is in.
class lagorin_process {
public:
    explicit lagorin_process(const std::vector<std::string>& words)
    {
        char pattern[] = "/tmp/lagorin-process.XXXXXX";
        folder_ = mkdtemp(pattern);
        std::vector<std::string> texts = {program};
        texts.insert(texts.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, program, &files, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~lagorin_process()
    {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        std::remove(out_path().c_str());
        std::remove(err_path().c_str());
        rmdir(folder_.c_str());
    }
    lagorin_process(const lagorin_process&) = delete;
    lagorin_process& operator=(const lagorin_process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool running()
    {
        if (pid_ <= 0 || ended_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }

    // True when the process has ended within `seconds`.
    bool ends_within(double seconds)
    {
        auto deadline = after(seconds);
        while (running()) {
            if (clock_type::now() >= deadline)
                return false;
            pause_briefly();
        }
        return ended_;
    }

    // The exit status, or a text that says why there is none.
    std::string how_it_ended() const
    {
        if (!ended_)
            return "still running";
        if (WIFEXITED(status_))
            return "exit status " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_))
            return "killed by signal " + std::to_string(WTERMSIG(status_));
        return "ended oddly";
    }

    std::string standard_output() const { return read_file(out_path()); }
    std::string standard_error() const { return read_file(err_path()); }

private:
    std::string out_path() const { return folder_ + "/stdout"; }
    std::string err_path() const { return folder_ + "/stderr"; }

    std::string folder_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// --- rejected command lines --------------------------------------------------------

struct rejected_case {
    const char* name;
    std::vector<std::string> words;
    std::string rejected;  // the argument the usage text names
};

// Test names carry the case's name; the words themselves can be long or
// unprintable.
void PrintTo(const rejected_case& c, std::ostream* out) { *out << c.name; }

class AppProgramRejects : public ::testing::TestWithParam<rejected_case> {};

TEST_P(AppProgramRejects, WithUsageTextAndStatus1)
{
    const auto& c = GetParam();
    lagorin_process lagorin(c.words);
    ASSERT_TRUE(lagorin.started());
    ASSERT_TRUE(lagorin.ends_within(30)) << "a rejected argument must end the program";
    EXPECT_EQ(lagorin.how_it_ended(), "exit status 1");
    // The toolkit's fatal handler adds a line feed to the text.
    EXPECT_EQ(lagorin.standard_error(), usage_text(c.rejected.c_str(), program) + "\n");
    EXPECT_EQ(lagorin.standard_output(), "");
}

const std::string long_argument = "-" + std::string(100000, 'L');
const std::string not_utf8 = "\xff\xfe\xc3\x28";

INSTANTIATE_TEST_SUITE_P(
    AppCommandLines, AppProgramRejects,
    ::testing::Values(
        rejected_case{"PlayWithValue", {"-play", "1"}, "1"},
        rejected_case{"ShortHelp", {"-h"}, "-h"},
        rejected_case{"LongHelp", {"--help"}, "--help"},
        rejected_case{"UnknownOption", {"-x"}, "-x"},
        rejected_case{"UpperCase", {"-PLAY"}, "-PLAY"},
        rejected_case{"PlainWord", {"recording.wav"}, "recording.wav"},
        rejected_case{"SingleDash", {"-"}, "-"},
        rejected_case{"DoubleDash", {"--"}, "--"},
        rejected_case{"Empty", {""}, ""},
        rejected_case{"GeometryWithoutValue", {"-geometry"}, "-geometry"},
        rejected_case{"GeometryThatDoesNotParse", {"-geometry", "big"}, "-geometry"},
        rejected_case{"FormatDirectives", {"%s%n"}, "%s%n"},
        rejected_case{"VeryLong", {long_argument}, long_argument},
        rejected_case{"NotUtf8", {not_utf8}, not_utf8},
        rejected_case{"AfterGoodOptions", {"-in", "1", "-delay", "2", "-bogus", "-play"}, "-bogus"},
        // A value that begins with '-' is an argument of its own.
        rejected_case{"NegativeDelay", {"-delay", "-5"}, "-5"},
        rejected_case{"DashAsSkipFile", {"-skipfile", "-"}, "-"},
        // --version is answered only once the whole command line is read.
        rejected_case{"VersionBeforeAnUnknownOption", {"--version", "-bogus"}, "-bogus"},
        rejected_case{"VersionWithValue", {"--version", "1"}, "1"}),
    [](const ::testing::TestParamInfo<rejected_case>& info) { return std::string(info.param.name); });

// --- the version ---------------------------------------------------------------------

// No display and no sound server for the program to reach while it lives.
class without_display_or_sound {
public:
    without_display_or_sound()
    {
        for (auto& [name, value] : saved_) {
            const char* current = std::getenv(name.c_str());
            value = current ? current : "";
            unsetenv(name.c_str());
        }
        setenv("PULSE_SERVER", "unix:/nonexistent/lagorin-test", 1);
    }
    ~without_display_or_sound()
    {
        for (const auto& [name, value] : saved_)
            value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    }
    without_display_or_sound(const without_display_or_sound&) = delete;
    without_display_or_sound& operator=(const without_display_or_sound&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_ = {{"DISPLAY", ""}, {"PULSE_SERVER", ""}};
};

TEST(AppProgram, VersionIsPrintedBeforeAnythingElseHappens)
{
    char pattern[] = "/tmp/lagorin-version.XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string log_path = folder + "/events.log";
    // Whatever else the command line asks for, --version only prints: no
    // window, no log file, no remote port, no device.
    const std::vector<std::vector<std::string>> command_lines = {
        {"--version"},
        {"-in", "2", "-delay", "5", "--version"},
        {"--version", "-headless", "-play"},
        {"-log", log_path, "-remote", "1", "--version"},
    };
    without_display_or_sound nothing_to_reach;
    for (const auto& words : command_lines) {
        lagorin_process lagorin(words);
        ASSERT_TRUE(lagorin.started());
        ASSERT_TRUE(lagorin.ends_within(30)) << "--version must end the program";
        EXPECT_EQ(lagorin.how_it_ended(), "exit status 0") << words.size() << " words";
        EXPECT_EQ(lagorin.standard_output(), "lagorin " LAGORIN_VERSION "\n");
        EXPECT_EQ(lagorin.standard_error(), "");
    }
    EXPECT_NE(access(log_path.c_str(), F_OK), 0) << "the log file was made";
    std::remove(log_path.c_str());
    rmdir(folder.c_str());
}

// --- the window ---------------------------------------------------------------------

// A window of the program can go at any moment, between two requests about
// it; that is no error of the test's.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The test display, as an X client of its own.
class x_display {
public:
    x_display() : display_(XOpenDisplay(nullptr))
    {
        XSetErrorHandler(ignore_x_errors);
        if (display_) {
            pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
            name_atom_ = XInternAtom(display_, "_NET_WM_NAME", False);
            utf8_atom_ = XInternAtom(display_, "UTF8_STRING", False);
        }
    }
    ~x_display()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    x_display(const x_display&) = delete;
    x_display& operator=(const x_display&) = delete;

    bool open() const { return display_ != nullptr; }

    // A mapped top-level window of process `pid` titled `title`, once the
    // process has shown one; 0 when none comes within `seconds` or when the
    // process ends first.
    Window wait_for_window(lagorin_process& process, const std::string& title, double seconds)
    {
        auto deadline = after(seconds);
        while (clock_type::now() < deadline && process.running()) {
            if (Window w = find_window(process.pid(), title))
                return w;
            pause_briefly();
        }
        return find_window(process.pid(), title);
    }

    bool viewable(Window w)
    {
        XWindowAttributes a;
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }

    // Waits until `w` is no longer shown; true when it went within `seconds`.
    bool gone_within(Window w, double seconds)
    {
        auto deadline = after(seconds);
        while (clock_type::now() < deadline) {
            if (!viewable(w))
                return true;
            pause_briefly();
        }
        return !viewable(w);
    }

    std::pair<int, int> size_of(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return {a.width, a.height};
    }

    XSizeHints size_hints(Window w)
    {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display_, w, &hints, &supplied))
            hints.flags = 0;
        return hints;
    }

    // What a window manager sends when the user closes the window from its
    // title bar.
    void ask_to_close(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

    // A left click at (x, y) inside `w`.
    void click(Window w, int x, int y)
    {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = display_;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow(display_);
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.x_root = x;
            e.xbutton.y_root = y;
            e.xbutton.button = Button1;
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            e.xbutton.same_screen = True;
            e.xbutton.time = CurrentTime;
            XSendEvent(display_, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XFlush(display_);
    }

private:
    Window find_window(pid_t pid, const std::string& title)
    {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (pid_of(children[i]) == pid && title_of(children[i]) == title && viewable(children[i]))
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    long pid_of(Window w)
    {
        Atom type;
        int format;
        unsigned long items, rest;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &rest,
                               &data) == Success &&
            data && items == 1)
            pid = *reinterpret_cast<long*>(data);
        if (data)
            XFree(data);
        return pid;
    }

    std::string title_of(Window w)
    {
        Atom type;
        int format;
        unsigned long items, rest;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, w, name_atom_, 0, 1024, False, utf8_atom_, &type, &format, &items, &rest,
                               &data) == Success &&
            data)
            title.assign(reinterpret_cast<char*>(data), items);
        if (data)
            XFree(data);
        return title;
    }

    Display* display_;
    Atom pid_atom_ = 0, name_atom_ = 0, utf8_atom_ = 0;
};

// Start-up enumerates the sound devices before the window comes up; on a busy
// machine that can take a while.
const double window_wait = 40;
const double end_wait = 20;

struct accepted_case {
    const char* name;
    std::vector<std::string> words;
    std::string title;
    int width, height;
};

void PrintTo(const accepted_case& c, std::ostream* out) { *out << c.name; }

class AppProgramAccepts : public ::testing::TestWithParam<accepted_case> {};

TEST_P(AppProgramAccepts, ShowsTheWindowAndEndsWhenItIsClosed)
{
    const auto& c = GetParam();
    ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
    x_display x;
    ASSERT_TRUE(x.open());
    lagorin_process lagorin(c.words);
    ASSERT_TRUE(lagorin.started());

    Window window = x.wait_for_window(lagorin, c.title, window_wait);
    ASSERT_NE(window, 0u) << "no window titled '" << c.title << "'; the program: " << lagorin.how_it_ended()
                          << "\n" << lagorin.standard_error();
    EXPECT_EQ(x.size_of(window), std::make_pair(c.width, c.height));
    XSizeHints hints = x.size_hints(window);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 702) << "it cannot be made narrower";
    EXPECT_EQ(hints.min_height, 531);
    EXPECT_FALSE(hints.flags & PMaxSize) << "no maximum size";
    EXPECT_TRUE(lagorin.running());

    x.ask_to_close(window);
    ASSERT_TRUE(lagorin.ends_within(end_wait)) << "closing the only window must end the program";
    EXPECT_EQ(lagorin.how_it_ended(), "exit status 0");
    EXPECT_EQ(lagorin.standard_error().find("unknown option"), std::string::npos) << lagorin.standard_error();
}

INSTANTIATE_TEST_SUITE_P(
    AppCommandLines, AppProgramAccepts,
    ::testing::Values(
        accepted_case{"NoArguments", {}, "Lagorin", 702, 531},
        accepted_case{"DevicesDelayAndSkipFile", {"-in", "1", "-out", "2", "-delay", "2.5", "-skipfile", "x"},
                      "Lagorin", 702, 531},
        accepted_case{"TitleAndGeometry", {"-title", "Demo", "-geometry", "800x600"}, "Demo", 800, 600},
        accepted_case{"LastOptionWithoutValue", {"-skipfile", "take.wav", "-in"}, "Lagorin", 702, 531},
        // The option takes "1"; the toolkit's option after it still counts.
        accepted_case{"OptionBeforeToolkitOption", {"-delay", "-title", "Walk"}, "Walk", 702, 531}),
    [](const ::testing::TestParamInfo<accepted_case>& info) { return std::string(info.param.name); });

// Where the buttons are, in window coordinates.
const int about_x = 585 + 50, about_y = 460 + 12;
const int exit_x = 585 + 50, exit_y = 495 + 12;
const int close_x = 130 + 40, close_y = 205 + 15;

TEST(AppProgram, AboutDialogKeepsTheProgramRunning)
{
    ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
    x_display x;
    ASSERT_TRUE(x.open());
    lagorin_process lagorin({});
    Window window = x.wait_for_window(lagorin, "Lagorin", window_wait);
    ASSERT_NE(window, 0u) << lagorin.how_it_ended();

    x.click(window, about_x, about_y);
    Window about = x.wait_for_window(lagorin, "About Lagorin", window_wait);
    ASSERT_NE(about, 0u) << "About... showed no dialog";
    EXPECT_EQ(x.size_of(about), std::make_pair(341, 252));

    // With the dialog open, closing the main window leaves the program on.
    x.ask_to_close(window);
    ASSERT_TRUE(x.gone_within(window, end_wait));
    EXPECT_FALSE(lagorin.ends_within(0.5)) << lagorin.how_it_ended();
    EXPECT_TRUE(x.viewable(about));

    // Its Close ends it.
    x.click(about, close_x, close_y);
    ASSERT_TRUE(lagorin.ends_within(end_wait)) << "Close of the last window must end the program";
    EXPECT_EQ(lagorin.how_it_ended(), "exit status 0");
}

TEST(AppProgram, ExitEndsWithStatus0)
{
    ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
    x_display x;
    ASSERT_TRUE(x.open());
    lagorin_process lagorin({"-title", "Exit test"});
    Window window = x.wait_for_window(lagorin, "Exit test", window_wait);
    ASSERT_NE(window, 0u) << lagorin.how_it_ended();

    // Exit ends the process even while another window is open.
    x.click(window, about_x, about_y);
    ASSERT_NE(x.wait_for_window(lagorin, "About Lagorin", window_wait), 0u);
    x.click(window, exit_x, exit_y);
    ASSERT_TRUE(lagorin.ends_within(end_wait));
    EXPECT_EQ(lagorin.how_it_ended(), "exit status 0");
}

}  // namespace
