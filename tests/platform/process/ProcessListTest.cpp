#include <gtest/gtest.h>

#include "process/ProcessList.h"

#include "../../support/OwnTempFolder.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::process;
namespace fs = std::filesystem;

TEST(ProcessList, FindsAndTerminatesOwnProcessByImageName)
{
    // A uniquely named copy of sleep, so no other process of the user matches.
    const std::string name = "tfsleep" + std::to_string(::getpid());
    const fs::path folder = tf_test::OwnTempFolder("tf-process-");
    const fs::path exe = folder / name;
    fs::copy_file("/bin/sleep", exe);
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
    fs::remove_all(folder);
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

// A restart in place keeps the process's name (the kernel would name it
// "exe", after /proc/self/exe), its id and what it was told to keep, and
// hands nothing on to the programs it starts; a stray hand-over variable
// renames no program started as itself. Each program under its own name:
// the built one, and a copy named as Korvane is.
TEST(ProcessList, ARestartInPlaceKeepsTheProcessName)
{
    const fs::path folder = tf_test::OwnTempFolder("tf-process-");
    const fs::path korvane = folder / "Korvane";
    fs::copy_file(RESTARTED_SELF, korvane);
    const std::string built = fs::path(RESTARTED_SELF).filename().string().substr(0, 15);
    const struct {
        std::string program, name;
        const char* strayName; // TOUCHFRAME_RESTART_NAME given at the start
    } cases[] = {
        {RESTARTED_SELF, built, nullptr},
        {korvane.string(), "Korvane", nullptr},
        {korvane.string(), "Korvane", "Intruder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (c.strayName ? " with a stray name" : ""));
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            if (c.strayName)
                ::setenv("TOUCHFRAME_RESTART_NAME", c.strayName, 1);
            ::execl(c.program.c_str(), c.program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, size_t(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        const std::string pid = std::to_string(child);
        EXPECT_EQ(said, pid + " " + pid + " " + c.name + " none kept\n");
    }
    fs::remove_all(folder);
}
