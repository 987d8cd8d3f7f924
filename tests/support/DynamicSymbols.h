// The names a shared library exports, as its dynamic symbol table lists them.
#pragma once

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace test_support {

// Defined dynamic symbols of the library at `path`; nullopt when nm cannot be
// run or fails.
inline std::optional<std::set<std::string>> DefinedDynamicSymbols(const std::string& path)
{
    const std::string cmd = "nm -D --defined-only '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name)
            names.insert(name);
    }
    if (::pclose(p) != 0)
        return std::nullopt;
    return names;
}

} // namespace test_support
