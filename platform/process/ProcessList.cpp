#include "ProcessList.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::process {

namespace {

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
    std::fflush(nullptr);
    ::execv("/proc/self/exe", args.data());
    return errno;
}

} // namespace platform::process
