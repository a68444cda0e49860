#include "app/service_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FL/Fl.H>

#ifdef __linux__
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifdef __linux__
// The socket's address: a path, or with a leading '@' a name in the abstract
// namespace. False when NOTIFY_SOCKET names none that fits.
static bool notify_address(sockaddr_un& address, socklen_t& length)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    const std::size_t name_length = std::strlen(name);
    if (name_length >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, name_length);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_length);
    return true;
}

bool tell_service_manager(const char* state)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!notify_address(address, length))
        return false;
    const int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0)
        return false;
    const ssize_t sent = sendto(socket_fd, state, std::strlen(state), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    close(socket_fd);
    return sent == static_cast<ssize_t>(std::strlen(state));
}

// The watchdog's interval in seconds, where systemd asks this process for
// one; 0 otherwise.
static double watchdog_seconds()
{
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (!usec || (pid && std::strtol(pid, nullptr, 10) != getpid()))
        return 0.0;
    const double seconds = std::strtod(usec, nullptr) / 1e6;
    return seconds > 0.0 ? seconds : 0.0;
}
#else
bool tell_service_manager(const char*)
{
    return false;
}

static double watchdog_seconds()
{
    return 0.0;
}
#endif

static double watchdog_every_seconds = 0.0;

static void feed_watchdog(void*)
{
    tell_service_manager("WATCHDOG=1");
    Fl::repeat_timeout(watchdog_every_seconds, feed_watchdog);
}

void tell_service_manager_ready()
{
    if (!tell_service_manager("READY=1"))
        return;
    // Half the interval, as systemd advises, so that one late turn of the
    // event loop is not taken for a hang.
    watchdog_every_seconds = watchdog_seconds() / 2.0;
    if (watchdog_every_seconds > 0.0)
        Fl::add_timeout(watchdog_every_seconds, feed_watchdog);
}

void tell_service_manager_stopping()
{
    tell_service_manager("STOPPING=1");
}
