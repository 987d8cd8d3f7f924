// Where per-user settings files live: $XDG_CONFIG_HOME when it is absolute,
// else ~/.config, else /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace platform::ini {

inline std::string UserConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"))
        return std::string(home) + "/.config";
    return "/tmp";
}

} // namespace platform::ini
