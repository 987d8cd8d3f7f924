// The X servers the tests run on (scripts/xvfb-free.sh, the Xephyr that
// scripts/xephyr-free.sh nests in one, and a test's own for the programs it
// starts, tests/support/OwnXServer.h) answer the command they run and
// nobody else: a client without the command's XAUTHORITY is refused, and so
// is another account (its abstract socket is open to every local one), which
// could otherwise picture the tests' windows and type into them.
#include <gtest/gtest.h>

#include "ScriptRun.h"
#include "../support/OwnXServer.h"

#include <QProcessEnvironment>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using scripttest::RunShell;
using scripttest::SourceDir;

// Asks the display three ways and says for each whether it answered: without
// XAUTHORITY (and a home with no cookie file), as the command was given it,
// and as another account with the same environment (root only).
const char* const kProbe = R"SH(
ask() { if "$@" xdpyinfo >/dev/null 2>&1; then echo answered; else echo refused; fi; }
home=$(mktemp -d)
echo "unset: $(ask env -u XAUTHORITY HOME="$home")"
echo "given: $(ask env)"
if [ "$(id -u)" = 0 ]; then
  echo "other account: $(ask setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent)"
fi
rm -rf "$home"
)SH";

// Runs the probe under `prefix` (a script that starts a server, or the
// display and cookie given): only the given way is answered.
void ExpectOnlyTheCommandAnswered(const std::string& prefix)
{
    ::setenv("X_SERVER_ACCESS_PROBE", kProbe, 1);
    const auto r = RunShell(prefix + " sh -c \"$X_SERVER_ACCESS_PROBE\"");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("unset: refused\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("given: answered\n"), std::string::npos) << r.output;
    if (::geteuid() == 0) {
        EXPECT_NE(r.output.find("other account: refused\n"), std::string::npos) << r.output;
    }
}

TEST(XServerAccess, OnlyTheCommandReachesTheServer)
{
    if (RunShell("command -v xdpyinfo").status != 0)
        GTEST_SKIP() << "xdpyinfo (x11-utils) is missing; scripts/install-deps.sh installs it";
    const struct {
        const char* script;
        const char* serverArgs;
    } servers[] = {
        {"xvfb-free.sh", "-screen 0 640x480x24"},
        {"xephyr-free.sh", "-screen 640x480"},
    };
    for (const auto& s : servers) {
        SCOPED_TRACE(s.script);
        ExpectOnlyTheCommandAnswered("sh '" + SourceDir() + "/scripts/" + s.script + "' '" + s.serverArgs + "'");
    }
}

TEST(XServerAccess, OnlyTheProgramsATestStartsReachItsOwnServer)
{
    if (RunShell("command -v xdpyinfo").status != 0)
        GTEST_SKIP() << "xdpyinfo (x11-utils) is missing; scripts/install-deps.sh installs it";
    const tf_test::OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty()) << x.why().toStdString();
    QProcessEnvironment env;
    x.enter(env);
    ExpectOnlyTheCommandAnswered("DISPLAY='" + env.value("DISPLAY").toStdString() + "' XAUTHORITY='" +
                                 env.value("XAUTHORITY").toStdString() + "'");
}

} // namespace
