// Test support for code that starts other programs: the test process's own
// children, as /proc shows them.
//
// A program started through a double fork belongs to nobody we can see once
// its starter has ended. A test that adopts orphans (see orphan_adopter)
// becomes the parent of every process orphaned below it instead of init, so
// such a program shows up among its children, beside any starter that was
// never reaped, and the test can end it and reap it.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct child_process {
    pid_t pid;
    char state;        // 'Z': ended and not reaped yet
    std::string name;  // the kernel's name: the file it runs, at most 15 characters
    std::string exe;   // the file it runs; empty once ended
};

// Every child of this process now, ended but unreaped ones included.
inline std::vector<child_process> own_children()
{
    std::vector<child_process> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (!std::getline(file, stat))
            continue;  // it ended meanwhile
        // "pid (name) state ppid ...", where the name may hold spaces and ')'.
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid())
            continue;
        char exe[4096];
        ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        children.push_back({pid, state, stat.substr(open + 1, close - open - 1),
                            length > 0 ? std::string(exe, length) : std::string()});
    }
    closedir(proc);
    return children;
}

// Those of this process's children that are not in `before`.
inline std::vector<child_process> children_since(const std::vector<child_process>& before)
{
    std::vector<child_process> added;
    for (const child_process& child : own_children()) {
        bool known = std::any_of(before.begin(), before.end(),
                                 [&](const child_process& old) { return old.pid == child.pid; });
        if (!known)
            added.push_back(child);
    }
    return added;
}

inline std::string describe(const std::vector<child_process>& children)
{
    std::string text;
    for (const child_process& child : children)
        text += std::to_string(child.pid) + " " + child.name + " (" + child.state + ") " + child.exe + "; ";
    return text.empty() ? "none" : text;
}

// Ends child `pid` and reaps it: asked first, killed after five seconds.
inline void end_child(pid_t pid)
{
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// For the life of the object, this process adopts the processes orphaned
// below it. On the way out it ends and reaps every child that came since.
class orphan_adopter {
public:
    orphan_adopter() : before_(own_children()) { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~orphan_adopter()
    {
        for (const child_process& child : children_since(before_))
            end_child(child.pid);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    orphan_adopter(const orphan_adopter&) = delete;
    orphan_adopter& operator=(const orphan_adopter&) = delete;

    // The children that came since the object was made.
    std::vector<child_process> new_children() const { return children_since(before_); }

private:
    std::vector<child_process> before_;
};
