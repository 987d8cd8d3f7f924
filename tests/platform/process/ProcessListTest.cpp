#include <gtest/gtest.h>

#include "process/ProcessList.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::process;
namespace fs = std::filesystem;

TEST(ProcessList, FindsAndTerminatesOwnProcessByImageName)
{
    // A uniquely named copy of sleep, so no other process of the user matches.
    const std::string name = "tfsleep" + std::to_string(::getpid());
    const fs::path exe = fs::temp_directory_path() / name;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(exe.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::vector<ProcessInfo> found;
    for (int i = 0; i < 200 && found.empty(); ++i) {
        found = findOwnProcesses(name);
        if (found.empty())
            ::usleep(10000);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child);
    EXPECT_EQ(found[0].exePath, exe.string());

    std::string path;
    EXPECT_EQ(terminateByName(name, &path), 1);
    EXPECT_EQ(path, exe.string());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    fs::remove(exe);
    EXPECT_FALSE(isRunning(name));
}

TEST(ProcessList, RefusesSelfAndOtherUsers)
{
    EXPECT_EQ(terminateProcess(::getpid()), EPERM);
    if (::getuid() != 0) {
        EXPECT_EQ(terminateProcess(1), EPERM);
    }
    EXPECT_EQ(terminateByName(""), 0);
    for (const auto& p : listOwnProcesses())
        EXPECT_GT(p.pid, 0);
}
