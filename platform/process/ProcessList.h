// Processes of the current user from /proc, and their termination. Nothing
// here raises privileges or touches another user's processes.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

struct ProcessInfo {
    pid_t pid = 0;
    std::string name;    // /proc/<pid>/comm (the kernel keeps 15 bytes)
    std::string exePath; // target of /proc/<pid>/exe, empty when unreadable
};

// Processes whose owner is the real user of this process, self included.
std::vector<ProcessInfo> listOwnProcesses();
// The image name matches the executable's base name, or the kernel's
// 15-byte process name.
bool matchesImageName(const ProcessInfo& p, const std::string& imageName);
std::vector<ProcessInfo> findOwnProcesses(const std::string& imageName);
bool isRunning(const std::string& imageName);
// SIGTERM to a process of the same user other than this one; 0 or errno
// (EPERM for another user's process or this process itself).
int terminateProcess(pid_t pid);
// Terminates every other own process of that image name; returns how many
// were signalled and the executable of the first one in *exePath.
int terminateByName(const std::string& imageName, std::string* exePath = nullptr);

// This process's arguments as it was started (argv[0] first), from
// /proc/self/cmdline; empty when they cannot be read.
std::vector<std::string> ownArguments();
// Replaces this process with a fresh run of its own executable
// (/proc/self/exe) with these arguments and the same environment: the same
// process id and process name (not the kernel's "exe"), nothing left behind. Every descriptor from 3 up is closed on
// the way but those `keep` names (what the program was given). Returns only
// when the exec failed: its errno.
int execSelf(const std::vector<std::string>& argv, const std::function<bool(int fd)>& keep);

} // namespace platform::process
