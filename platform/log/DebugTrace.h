// Developer traces (the "--- Class::Method" lines and other notes for a
// developer): silent in normal runs; TOUCHFRAME_DEBUG=1 sends
// them to standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace platform {

inline bool DebugTraceOn()
{
    static const bool on = [] {
        const char* v = std::getenv("TOUCHFRAME_DEBUG");
        return v && *v && *v != '0';
    }();
    return on;
}

inline void DebugTrace(std::string_view text)
{
    if (!DebugTraceOn() || text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
}

} // namespace platform
