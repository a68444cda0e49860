// Starting a program beside this one: which names start, what the program
// gets from us, and that no process is left for us to wait for.
//
// The started program is a script run by `tail -f`, which follows its own
// file until it is ended and changes none of what it was given: its
// descriptors, signal settings, session and environment are read from /proc
// as the exec left them.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "interface/processes.h"

namespace {

const char* const probe_script = "#!/usr/bin/tail -f\n";

class AppLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lagorin-launcher.XXXXXX";
        folder_ = mkdtemp(pattern);
        first_ = folder_ + "/first";
        second_ = folder_ + "/second";
        mkdir(first_.c_str(), 0755);
        mkdir(second_.c_str(), 0755);
        write_file(first_ + "/lagorin-probe", 0755);
        write_file(first_ + "/lagorin-not-runnable", 0644);
        // The same name twice on PATH: the first may not run, the second may.
        write_file(first_ + "/lagorin-twin", 0644);
        write_file(second_ + "/lagorin-twin", 0755);

        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        setenv("PATH", (first_ + ":" + second_).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        std::string command = "/bin/rm -rf '" + folder_ + "'";
        if (std::system(command.c_str()) != 0) {
            // A leftover folder in /tmp harms no later run.
        }
    }

    static void write_file(const std::string& path, mode_t mode)
    {
        std::ofstream(path) << probe_script;
        chmod(path.c_str(), mode);
    }

    std::string folder_, first_, second_, old_path_;
};

// What /proc shows of process `pid`: the file `what`, or where link `what` points.
std::string proc_file(pid_t pid, const std::string& what)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + what);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string proc_link(pid_t pid, const std::string& what)
{
    char target[4096];
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/" + what).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, length) : "";
}

TEST_F(AppLauncher, OnlyAProgramWhoseExecSucceedsCountsAsStarted)
{
    struct start_case {
        const char* what;
        std::string name;
        bool starts;
    };
    const start_case cases[] = {
        {"a program on PATH", "lagorin-probe", true},
        {"a program by its path", first_ + "/lagorin-probe", true},
        {"a name found nowhere", "lagorin-no-such-program", false},
        {"a file on PATH that may not run", "lagorin-not-runnable", false},
        {"a file that may not run, by its path", "/dev/null", false},
        {"a name that may not run in one folder of PATH and may in the next", "lagorin-twin", true},
        {"the empty name", "", false},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        orphan_adopter adopter;
        bool started = start_program(c.name);
        // Taken at once: the call has reaped what it had to reap.
        std::vector<child_process> left = adopter.new_children();
        EXPECT_EQ(started, c.starts) << "name \"" << c.name << "\"";
        if (!c.starts) {
            EXPECT_TRUE(left.empty()) << "left behind: " << describe(left);
            continue;
        }
        // Only the program itself, running and orphaned to us; a starter
        // that was not reaped would carry this test's name.
        ASSERT_EQ(left.size(), 1u) << describe(left);
        EXPECT_EQ(left[0].name, c.name.substr(c.name.rfind('/') + 1));
        EXPECT_EQ(left[0].exe, "/usr/bin/tail");
        EXPECT_NE(left[0].state, 'Z');
    }
}

TEST_F(AppLauncher, ProgramGetsOurEnvironmentAndNothingElseOfOurs)
{
    // What a program of ours might hold when it starts the mixer: standard
    // input from a pipe, a file opened without close-on-exec, a signal
    // ignored and another blocked.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int old_input = dup(0);
    dup2(input[0], 0);
    std::string marker = folder_ + "/held-open";
    int held = open(marker.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(held, 0);
    struct sigaction ignore {}, old_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    setenv("LAGORIN_PROBE_MARK", "passed on", 1);

    orphan_adopter adopter;
    bool started = start_program("lagorin-probe");
    std::vector<child_process> left = adopter.new_children();

    unsetenv("LAGORIN_PROBE_MARK");
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    close(held);
    dup2(old_input, 0);
    close(old_input);
    close(input[0]);
    close(input[1]);
    ASSERT_TRUE(started);
    ASSERT_EQ(left.size(), 1u) << describe(left);
    pid_t program = left[0].pid;

    std::string status = proc_file(program, "status");
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_EQ(proc_link(program, "fd/0"), "/dev/null");
    std::string descriptors;
    if (DIR* folder = opendir(("/proc/" + std::to_string(program) + "/fd").c_str())) {
        while (dirent* entry = readdir(folder))
            descriptors += entry->d_name + (" " + proc_link(program, std::string("fd/") + entry->d_name)) + "\n";
        closedir(folder);
    }
    EXPECT_EQ(descriptors.find(marker), std::string::npos) << "our open file went with it:\n" << descriptors;
    // A session of its own, which it leads.
    std::string stat = proc_file(program, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state;
    pid_t parent, group, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, program) << stat;
    std::string environment = proc_file(program, "environ");
    EXPECT_NE(environment.find(std::string("LAGORIN_PROBE_MARK=passed on") + '\0'), std::string::npos);
}

}  // namespace
