#include "ProcessList.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace platform::process {

namespace {

// An image started through /proc/self/exe is named "exe" by the kernel;
// execSelf hands the name down in this variable.
constexpr const char* kRestartName = "TOUCHFRAME_RESTART_NAME";

// Before anything else of the restarted image runs (Qt, main): the process
// takes back its name, so pgrep, task lists and Pellory's check find it,
// and the variable goes before any child could inherit it.
__attribute__((constructor)) void TakeBackNameAfterRestart()
{
    const char* given = std::getenv(kRestartName);
    if (!given)
        return;
    char name[16] = {};
    std::strncpy(name, given, sizeof name - 1);
    ::unsetenv(kRestartName);
    char now[16] = {};
    // Only the kernel's name for an image run through /proc/self/exe is
    // replaced: a stray variable renames no program started as itself.
    if (name[0] && ::prctl(PR_GET_NAME, now) == 0 && std::strcmp(now, "exe") == 0)
        ::prctl(PR_SET_NAME, name);
}

std::string readSmallFile(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    out.assign(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\0'))
        out.pop_back();
    return out;
}

std::string readLink(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return {};
    std::string out(buf, size_t(n));
    // A replaced executable reads "path (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (out.size() > deleted.size() && out.compare(out.size() - deleted.size(), deleted.size(), deleted) == 0)
        out.resize(out.size() - deleted.size());
    return out;
}

bool ownedByUs(pid_t pid)
{
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

} // namespace

std::vector<ProcessInfo> listOwnProcesses()
{
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || !ownedByUs(pid_t(pid)))
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        ProcessInfo p;
        p.pid = pid_t(pid);
        p.name = readSmallFile(base + "/comm");
        p.exePath = readLink(base + "/exe");
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

bool matchesImageName(const ProcessInfo& p, const std::string& imageName)
{
    if (imageName.empty())
        return false;
    if (!p.exePath.empty()) {
        const auto slash = p.exePath.rfind('/');
        if (p.exePath.substr(slash == std::string::npos ? 0 : slash + 1) == imageName)
            return true;
    }
    return p.name == imageName.substr(0, 15);
}

std::vector<ProcessInfo> findOwnProcesses(const std::string& imageName)
{
    std::vector<ProcessInfo> out;
    for (auto& p : listOwnProcesses())
        if (matchesImageName(p, imageName))
            out.push_back(std::move(p));
    return out;
}

bool isRunning(const std::string& imageName) { return !findOwnProcesses(imageName).empty(); }

int terminateProcess(pid_t pid)
{
    if (pid <= 0 || pid == ::getpid() || !ownedByUs(pid))
        return EPERM;
    return ::kill(pid, SIGTERM) == 0 ? 0 : errno;
}

int terminateByName(const std::string& imageName, std::string* exePath)
{
    int count = 0;
    for (const auto& p : findOwnProcesses(imageName)) {
        if (p.pid == ::getpid() || terminateProcess(p.pid) != 0)
            continue;
        if (count++ == 0 && exePath)
            *exePath = p.exePath;
    }
    return count;
}

std::vector<std::string> ownArguments()
{
    std::vector<std::string> args;
    FILE* f = std::fopen("/proc/self/cmdline", "rbe");
    if (!f)
        return args;
    // The kernel's limit on arguments bounds it; no more is believed.
    constexpr size_t kMax = 2 * 1024 * 1024;
    std::string bytes;
    char buf[4096];
    size_t n = 0;
    while (bytes.size() <= kMax && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    if (bytes.empty() || bytes.size() > kMax || bytes.back() != '\0')
        return args;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        args.emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    return args;
}

int execSelf(const std::vector<std::string>& argv, const std::function<bool(int fd)>& keep)
{
    if (argv.empty())
        return EINVAL;
    // Close-on-exec for everything this process opened itself (its display
    // connection, sockets, the device worker's descriptors), so the new
    // image starts as the first did.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end || fd < 3 || fd == own || (keep && keep(int(fd))))
                continue;
            const int flags = ::fcntl(int(fd), F_GETFD);
            if (flags >= 0)
                ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
        }
        ::closedir(d);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The same environment, and this process's name for the new image to
    // take back (this process's own environment is left as it is).
    char name[16] = {};
    if (::prctl(PR_GET_NAME, name) != 0)
        name[0] = 0;
    const std::string nameEntry = std::string(kRestartName) + "=" + name;
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, nameEntry.c_str(), std::strlen(kRestartName) + 1) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(nameEntry.c_str()));
    env.push_back(nullptr);
    std::fflush(nullptr);
    ::execve("/proc/self/exe", args.data(), env.data());
    return errno;
}

} // namespace platform::process
