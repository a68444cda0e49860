// A display of the test's own.
//
// Tests that show windows get a private Xvfb server, started on first use and
// ended with the test process, and DISPLAY points at it from then on (programs
// the test starts inherit it). The server is the one every test script starts,
// scripts/xvfb.sh (LAGORIN_XVFB_SCRIPT), which picks a free display number and
// writes it to descriptor 3. Nothing else draws there, so no other test's
// window lies over these, and no test that clicks with the real pointer on
// the shared display can hit one of them.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class own_display_server {
public:
    static own_display_server& instance()
    {
        static own_display_server server;
        return server;
    }

    bool ready() const { return !name_.empty(); }

private:
    own_display_server()
    {
        int channel[2];
        if (pipe(channel) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with the test process, however that ends: the request
            // holds through the script's exec of the server.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(channel[1], 3);
            execlp("bash", "bash", LAGORIN_XVFB_SCRIPT, "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        std::string number;
        pollfd wait_for{channel[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&wait_for, 1, 20000) == 1 && read(channel[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(channel[0]);
        if (!number.empty()) {
            name_ = ":" + number;
            setenv("DISPLAY", name_.c_str(), 1);
        }
    }
    ~own_display_server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid_ = -1;
    std::string name_;
};

// Starts the test's own display if it is not running yet; false when it could
// not be started.
inline bool use_own_display() { return own_display_server::instance().ready(); }
