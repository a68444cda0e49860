// Test support for code that hands URIs to the desktop, and for dialogs that
// go away through the event loop.
//
// fake_desktop points PATH at a fresh folder for the life of the object, so
// the toolkit finds exactly the opener programs a test puts there: none (the
// desktop cannot open anything) or small scripts that write down the URI they
// were given. The toolkit starts an opener in the background, so a test waits
// for its note, bounded.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <FL/Fl.H>

class fake_desktop {
public:
    fake_desktop()
    {
        char pattern[] = "/tmp/lagorin-desktop.XXXXXX";
        folder_ = mkdtemp(pattern);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        setenv("PATH", folder_.c_str(), 1);
    }
    ~fake_desktop()
    {
        setenv("PATH", old_path_.c_str(), 1);
        std::string command = "/bin/rm -rf '" + folder_ + "'";
        if (std::system(command.c_str()) != 0) {
            // A leftover folder in /tmp harms no later run.
        }
    }
    fake_desktop(const fake_desktop&) = delete;
    fake_desktop& operator=(const fake_desktop&) = delete;

    // An opener program `name` that notes its arguments, one a line.
    void install(const std::string& name)
    {
        std::string script = folder_ + "/" + name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > '" << note(name) << ".part'\n"
                              << "/bin/mv '" << note(name) << ".part' '" << note(name) << "'\n";
        chmod(script.c_str(), 0755);
    }

    // What opener `name` was given, once it has run; nothing if it has not
    // run within `seconds`.
    std::optional<std::string> called(const std::string& name, double seconds = 10) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            std::ifstream file(note(name));
            if (file) {
                std::stringstream text;
                text << file.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Lets opener `name` be called afresh.
    void forget(const std::string& name) const { std::remove(note(name).c_str()); }

private:
    std::string note(const std::string& name) const { return folder_ + "/" + name + ".called"; }

    std::string folder_;
    std::string old_path_;
};

// Runs the event loop until `done()` holds, for at most `seconds`. Deferred
// deletions (Fl::delete_widget) happen in here.
template <class Predicate>
bool run_events_until(Predicate done, double seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Fl::wait(0.02);
    }
    return true;
}
