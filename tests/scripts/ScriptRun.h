// Runs a shell command of a test of the developer scripts and keeps what it
// printed (standard error too) and its exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace scripttest {

struct ScriptRun {
    int status = -1;
    std::string output;
};

// The checkout the scripts are in (ctest sets TF_SOURCE_DIR).
inline std::string SourceDir()
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    return src ? src : ".";
}

inline ScriptRun RunShell(const std::string& command)
{
    ScriptRun r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        r.output.append(buf, n);
    const int s = ::pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

} // namespace scripttest
