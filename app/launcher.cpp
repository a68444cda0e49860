#include "app/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// Everything the new program's process needs between fork and exec, made
// before fork: the child of a threaded program may not allocate, since
// another thread may have held the allocator's lock at the fork.
struct exec_plan {
    std::vector<std::string> files;  // to try in turn
    std::vector<char*> file_list;    // the same, ending in a null
    std::vector<char*> arguments;    // the name alone, ending in a null
    int descriptor_limit;
};

// The files to try for `name`, in the order the shell would: the name itself
// when it holds a slash, else the name in each folder of PATH, where an empty
// entry means the current folder.
static std::vector<std::string> candidate_files(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return {name};
    const char* path = std::getenv("PATH");
    // What the C library searches when PATH is unset.
    std::string folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> files;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        files.push_back((folder.empty() ? "." : folder) + "/" + name);
        if (end == std::string::npos)
            return files;
        start = end + 1;
    }
}

// Descriptors that this process opened without close-on-exec (the display
// connection, files, whatever a library left) would stay open in the new
// program, holding them open after we close them.
static void close_at_exec_from(int first, int limit)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Kernels before 5.11 lack the flag: each descriptor up to the limit.
    for (int fd = first; fd < limit; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The new program's process, between fork and exec: only calls that are safe
// there. Writes a byte to `failure_report` and ends when no file would run.
[[noreturn]] static void become_program(const exec_plan& plan, int failure_report)
{
    // A session of its own: a Ctrl-C in the terminal that started us, or the
    // end of our process group, does not end the mixer with us.
    setsid();
    // The program has nothing to read from us, least of all a terminal.
    int null = open("/dev/null", O_RDONLY);
    if (null > 0) {
        dup2(null, 0);
        close(null);
    }
    // Exec resets caught signals but keeps ignored ones ignored and the mask
    // as it is. Dispositions first, so that a pending signal unblocked next
    // meets the default action and not a handler of ours.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        sigaction(signal_number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The report pipe is close-on-exec already: a successful exec closes it.
    close_at_exec_from(3, plan.descriptor_limit);

    for (char* const* file = plan.file_list.data(); *file; ++file)
        execv(*file, plan.arguments.data());
    const char failed = 1;
    while (write(failure_report, &failed, 1) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The first child: starts the program in a child of its own and ends with
// status 0 once the program's exec has succeeded, 1 when it failed. A running
// program is then orphaned and init reaps it in the end, so the caller never
// has to wait for it; a program that failed to start is reaped here.
[[noreturn]] static void start_and_report(const exec_plan& plan)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        _exit(1);
    pid_t program = fork();
    if (program < 0)
        _exit(1);
    if (program == 0) {
        close(report[0]);
        become_program(plan, report[1]);
    }
    close(report[1]);
    // End of file: the exec closed the program's end of the pipe. A byte: it
    // failed and the program's process is ending.
    char failed;
    ssize_t got;
    do
        got = read(report[0], &failed, 1);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        _exit(0);
    if (got == 1)
        waitpid(program, nullptr, 0);
    _exit(1);
}

bool start_program(const std::string& name)
{
    exec_plan plan;
    plan.files = candidate_files(name);
    if (plan.files.empty())
        return false;
    for (std::string& file : plan.files)
        plan.file_list.push_back(file.data());
    plan.file_list.push_back(nullptr);
    std::string argument0 = name;
    plan.arguments = {argument0.data(), nullptr};
    long limit = sysconf(_SC_OPEN_MAX);
    plan.descriptor_limit = limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;

    pid_t starter = fork();
    if (starter < 0)
        return false;
    if (starter == 0)
        start_and_report(plan);
    // The starter ends as soon as the program's exec has succeeded or failed.
    int status = 0;
    pid_t ended;
    do
        ended = waitpid(starter, &status, 0);
    while (ended < 0 && errno == EINTR);
    return ended == starter && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
