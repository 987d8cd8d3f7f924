// The X servers the tests run on (scripts/xvfb-free.sh, the Xephyr that
// scripts/xephyr-free.sh nests in one, and a test's own for the programs it
// starts, tests/support/OwnXServer.h) answer the command they run and
// nobody else: a client without the command's XAUTHORITY is refused, and so
// is another account (its abstract socket is open to every local one), which
// could otherwise picture the tests' windows and type into them.
#include <gtest/gtest.h>

#include "ScriptRun.h"
#include "../support/OwnTempFolder.h"
#include "../support/OwnXServer.h"

#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

// The scripts that start a server for a command, each with a small screen.
const struct {
    const char* script;
    const char* serverArgs;
} kServers[] = {
    {"xvfb-free.sh", "-screen 0 640x480x24"},
    {"xephyr-free.sh", "-screen 640x480"},
};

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
    for (const auto& s : kServers) {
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

// Every local account reads every process's arguments (/proc/PID/cmdline),
// so the scripts hand xauth the cookie on standard input only: an xauth
// first in PATH logs each argument it is given and runs the real one. The
// command reads its cookie from its XAUTHORITY; neither it nor any other
// cookie (the outer Xvfb's under Xephyr) is in the log.
TEST(XServerAccess, NoProgramIsGivenTheCookieAsAnArgument)
{
    const auto real = RunShell("command -v xauth");
    if (real.status != 0)
        GTEST_SKIP() << "xauth is missing; scripts/install-deps.sh installs it";
    const std::filesystem::path dir = tf_test::OwnTempFolder("x-cookie-args-");
    const std::string log = (dir / "arguments").string();
    std::ofstream(dir / "xauth") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" << log
                                 << "'\nexec '" << real.output.substr(0, real.output.find('\n')) << "' \"$@\"\n";
    std::filesystem::permissions(dir / "xauth", std::filesystem::perms::owner_all);
    const std::regex cookieLike("[0-9a-fA-F]{32}");
    for (const auto& s : kServers) {
        SCOPED_TRACE(s.script);
        std::filesystem::remove(log);
        const auto r = RunShell("PATH='" + dir.string() + "':\"$PATH\" sh '" + SourceDir() + "/scripts/" + s.script +
                                "' '" + s.serverArgs + "' sh -c 'xauth -f \"$XAUTHORITY\" list'");
        ASSERT_EQ(r.status, 0) << r.output;
        std::stringstream logged;
        logged << std::ifstream(log).rdbuf();
        // The scripts' own calls (-q) went through the logging xauth.
        EXPECT_NE(logged.str().find("-q\n"), std::string::npos) << logged.str();
        int cookies = 0;
        for (std::sregex_iterator m(r.output.begin(), r.output.end(), cookieLike), end; m != end; ++m, ++cookies)
            EXPECT_EQ(logged.str().find(m->str()), std::string::npos) << "the command's cookie was an argument";
        EXPECT_GT(cookies, 0) << r.output;
        EXPECT_FALSE(std::regex_search(logged.str(), cookieLike)) << logged.str();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
