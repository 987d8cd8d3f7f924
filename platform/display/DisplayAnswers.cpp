#include "platform/display/DisplayAnswers.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::display {

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// An X server takes a connection on `name`: where it does not, Qt's xcb
// platform aborts.
bool XAnswers(const char* name)
{
    xcb_connection_t* c = xcb_connect(name, nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

// A Wayland compositor listens on `name`: a path, else a socket in the
// runtime folder (libwayland's rule).
bool WaylandAnswers(const char* name)
{
    std::string path = name;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

} // namespace

bool ChooseOffscreenWithoutDisplay(NoDisplay* why)
{
    if (Set("QT_QPA_PLATFORM"))
        return false;
    // A display that is named but does not answer (a closed session's, an
    // ssh login's without its forwarding) serves no better than none.
    NoDisplay missing;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!Set(variable))
            continue;
        const char* name = std::getenv(variable);
        if (std::strcmp(variable, "DISPLAY") == 0 ? XAnswers(name) : WaylandAnswers(name))
            return false;
        if (missing.variable.empty())
            missing = {variable, name};
    }
    if (why)
        *why = missing;
    return ::setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;
}

} // namespace platform::display
