// What the headless service tells systemd reaches the socket systemd names,
// a path or an abstract name, and nothing is sent where it names none.
#include "app/service_notify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket bound where systemd would listen; `name` as
// NOTIFY_SOCKET gives it.
struct listening_socket {
    int fd = -1;
    std::string name;

    explicit listening_socket(const std::string& given) : name(given)
    {
        // Datagrams keep their boundaries, so each recv gives exactly one message.
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // An abstract name is written with '@' but starts with a zero byte in the address.
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        // Every byte within the length belongs to an abstract name, so trailing zeros must not be
        // counted: "@ab" gives the offset of sun_path plus 3.
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        // A socket file left at this path would make bind fail; abstract names have no file.
        if (name[0] == '/')
            unlink(name.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0) << name;
    }
    ~listening_socket()
    {
        // Closing frees an abstract name, but a path stays on disk until it is unlinked.
        close(fd);
        if (name[0] == '/')
            unlink(name.c_str());
    }
    // What came, or "" after a tenth of a second of nothing.
    std::string received()
    {
        // The limit turns a missing message into a failed comparison instead of a hang: recv then
        // returns -1, which gives "".
        timeval wait{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char message[256];
        const ssize_t length = recv(fd, message, sizeof message, 0);
        return length > 0 ? std::string(message, static_cast<std::size_t>(length)) : "";
    }
};

TEST(ServiceNotify, TheStateReachesTheSocketSystemdNames)
{
    // The process id keeps test runs going on at the same time from sharing a socket.
    const std::string names[] = {"/tmp/lagorin-notify-" + std::to_string(getpid()),
                                 "@lagorin-notify-" + std::to_string(getpid())};
    for (const std::string& name : names) {
        // Bound before anything is sent, so the message waits in the socket's queue and one thread
        // can send, then receive.
        listening_socket manager(name);
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_TRUE(tell_service_manager("READY=1")) << name;
        EXPECT_EQ(manager.received(), "READY=1") << name;
        EXPECT_TRUE(tell_service_manager("STOPPING=1")) << name;
        EXPECT_EQ(manager.received(), "STOPPING=1") << name;
    }
    unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceNotify, NothingIsSentWithoutASocketThatFits)
{
    // In order: unset, empty, neither a path nor an abstract name, and a path with no socket bound
    // to it.
    const char* names[] = {nullptr, "", "relative/path", "/tmp/no-one-listens-here"};
    for (const char* name : names) {
        if (name)
            setenv("NOTIFY_SOCKET", name, 1);
        else
            unsetenv("NOTIFY_SOCKET");
        EXPECT_FALSE(tell_service_manager("READY=1")) << (name ? name : "(unset)");
    }
    // 201 characters, while sun_path holds 108 bytes on Linux. setenv copies the text, so the
    // temporary string may go.
    setenv("NOTIFY_SOCKET", ("/" + std::string(200, 'x')).c_str(), 1);
    EXPECT_FALSE(tell_service_manager("READY=1")) << "a path longer than a socket's address";
    unsetenv("NOTIFY_SOCKET");
}

}  // namespace
