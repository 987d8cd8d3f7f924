// Command-line numbers of the tools: the whole text, in range, or false.
#pragma once

#include <cstdlib>

namespace tools {

inline bool ParseNumber(const char* text, long lo, long hi, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (!text[0] || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace tools
