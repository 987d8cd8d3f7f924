// scripts/test.sh runs its compile check at the lowest priority beside the
// tests and gives it the run's priority back when only the check is left:
// at the lowest, a machine that other work keeps busy starves it, and the
// run waits for ever. A session that no longer holds its lock may be
// another's by now and is left alone.
#include "ScriptRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using scripttest::RunShell;
using scripttest::SourceDir;

// Starts a session at the lowest priority that holds a lock (through flock,
// its leader) with two processes under it, lifts it as test.sh does, and
// prints the niceness of each of its processes and of its group.
const char* const kScript = R"SH(
set -u
. "$1/scripts/session-priority.sh"
lock=$(mktemp)
setsid nice -n 19 flock -x "$lock" bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; sleep 60 & sleep 60' </dev/null >/dev/null 2>&1 &
session=$!
members() {
  for pid in $(session_members "$session"); do
    read -r line 2>/dev/null <"/proc/$pid/stat" || continue
    set -- ${line##*) }
    echo "nice ${17}"
  done
}
# All four there (flock, bash, two sleeps), so none is made during the lift.
for _ in $(seq 200); do [ "$(members | wc -l)" -ge 4 ] && break; sleep 0.05; done
if [ "$(members | wc -l)" -lt 4 ]; then
  echo "the session's four processes did not all start"
  kill -- "-$session"
  exit 1
fi
if [ "$2" = ended ]; then
  # The lock let go: the id is no longer the session's to lift.
  rm -f -- "$lock"; lock=$(mktemp)
fi
lift_session "$lock" "$session"
members
sed -n 's/.* nice /group /p' "/proc/$session/autogroup" 2>/dev/null
kill -- "-$session"
rm -f -- "$lock"
)SH";

std::string LiftedSession(const char* state)
{
    ::setenv("SESSION_PRIORITY_SCRIPT", kScript, 1);
    const auto r = RunShell("bash -c \"$SESSION_PRIORITY_SCRIPT\" _ '" + SourceDir() + "' " + state);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

TEST(SessionPriority, ACheckThatStillRunsGetsTheRunsPriorityBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "raising a priority takes root";
    const std::string own = std::to_string(::nice(0));
    if (own == "19")
        GTEST_SKIP() << "run at the lowest priority itself";
    const std::string out = LiftedSession("running");
    EXPECT_EQ(out.find("nice 19"), std::string::npos) << out;
    EXPECT_NE(out.find("nice " + own + "\n"), std::string::npos) << out;
    if (out.find("group ") != std::string::npos) { // where the kernel groups sessions
        EXPECT_NE(out.find("group " + own + "\n"), std::string::npos) << out;
    }
}

TEST(SessionPriority, ASessionWithoutItsLockIsLeftAlone)
{
    const std::string out = LiftedSession("ended");
    EXPECT_NE(out.find("nice 19"), std::string::npos) << out;
    for (size_t at = 0; (at = out.find("nice ", at)) != std::string::npos; ++at)
        EXPECT_EQ(out.compare(at, 8, "nice 19\n"), 0) << out;
    if (out.find("group ") != std::string::npos) { // where the kernel groups sessions
        EXPECT_NE(out.find("group 19\n"), std::string::npos) << out;
    }
}

} // namespace
