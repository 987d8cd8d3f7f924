// scripts/fresh-debian.sh removes and remakes the folder its caller names:
// it does so only with a folder it made itself (or nothing worth keeping),
// and refuses anything else with the folder left as it was.
#include <gtest/gtest.h>

#include "ScriptRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using scripttest::ScriptRun;

// Checks only: the script stops after its folder check, and even a script
// that went on would find no package mirror to build a system from.
ScriptRun RunScript(const std::string& dir)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    return scripttest::RunShell("TF_FRESH_CHECK_ONLY=1 TF_DEBIAN_MIRROR=http://127.0.0.1:9/none bash '" +
                                std::string(src ? src : ".") + "/scripts/fresh-debian.sh' bookworm '" + dir + "'");
}

class FreshDebianScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("TF_SOURCE_DIR"), nullptr);
        std::string t = (fs::temp_directory_path() / "fresh-debian-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        base = t;
    }
    void TearDown() override { fs::remove_all(base); }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    fs::path base;
};

TEST_F(FreshDebianScript, RefusesWhatItDidNotMake)
{
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;  // the folder to name; what must survive
    } cases[] = {
        {"a folder of the caller's", [](const fs::path& b) {
             fs::create_directory(b / "work");
             Write(b / "work/notes.txt", "keep me");
             return b / "work";
         }},
        {"a link to such a folder", [](const fs::path& b) {
             fs::create_directory(b / "real");
             Write(b / "real/notes.txt", "keep me");
             fs::create_directory_symlink(b / "real", b / "link");
             return b / "link";
         }},
        {"a file", [](const fs::path& b) {
             Write(b / "file", "keep me");
             return b / "file";
         }},
        {"a folder with a marker-like name only", [](const fs::path& b) {
             fs::create_directories(b / "other/.fresh-debian");
             Write(b / "other/notes.txt", "keep me");
             return b / "other";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path named = c.make(base);
        const ScriptRun r = RunScript(named.string());
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("refusing"), std::string::npos) << r.output;
        // Nothing was removed.
        const fs::path kept = fs::is_directory(named) ? named / "notes.txt" : named;
        ASSERT_TRUE(fs::exists(kept));
        std::ifstream in(kept);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
    }
}

TEST_F(FreshDebianScript, TakesANewAnEmptyOrItsOwnFolder)
{
    fs::create_directory(base / "empty");
    fs::create_directory(base / "made");
    Write(base / "made/.fresh-debian", "");
    Write(base / "made/etc", "a system of an earlier run");
    for (const char* name : {"new", "empty", "made"}) {
        SCOPED_TRACE(name);
        const ScriptRun r = RunScript((base / name).string());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("may be made anew"), std::string::npos) << r.output;
    }
}

// A folder with the marker that another account can change (its own, or
// one below a folder everyone can write) could be swapped for that
// account's between the check and the system's making: refused, left as it was.
TEST_F(FreshDebianScript, RefusesAFolderAnotherAccountCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the folders belong to another account";
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const uid_t other = pw->pw_uid;
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;
    } cases[] = {
        {"another account's", [other](const fs::path& b) {
             fs::create_directory(b / "theirs");
             Write(b / "theirs/.fresh-debian", "");
             Write(b / "theirs/notes.txt", "keep me");
             ::chown((b / "theirs").c_str(), other, other);
             return b / "theirs";
         }},
        {"root's, below a folder everyone can write", [](const fs::path& b) {
             fs::create_directories(b / "open/made");
             ::chmod((b / "open").c_str(), 0777);
             Write(b / "open/made/.fresh-debian", "");
             Write(b / "open/made/notes.txt", "keep me");
             return b / "open/made";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path named = c.make(base);
        const ScriptRun r = RunScript(named.string());
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("refusing " + named.string()), std::string::npos) << r.output;
        std::ifstream in(named / "notes.txt");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
    }
}

// In a folder everyone may write (mode 1777, as /var/tmp), another account
// puts a link to a root-only file, a FIFO or a file of its own at each name
// the logs once had beside the folder, and at the folder's own name. The
// run as far as the folder and its logs (no system is built): the logs are
// made inside the new folder, nothing planted is opened, followed or
// changed, and no run hangs on a FIFO; at the folder's name each is refused,
// the link before it is resolved (it leads to a folder an earlier run made,
// which stays).
TEST_F(FreshDebianScript, WritesOnlyInsideTheFolderItMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the script makes its folder as root, the planted names are another account's";
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    const uid_t other = pw->pw_uid;
    const fs::path shared = base / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path guarded = base / "root-only";
    Write(guarded, "root's own");
    ASSERT_EQ(::chmod(guarded.c_str(), 0600), 0);
    const fs::path earlier = base / "earlier-run";
    fs::create_directory(earlier);
    Write(earlier / ".fresh-debian", "");
    Write(earlier / "notes.txt", "keep me");
    enum Kind { Link, Fifo, TheirFile };
    const char* const kinds[] = {"a link", "a FIFO", "another account's file"};
    auto plant = [&](const fs::path& at, Kind kind, const fs::path& linkTarget) {
        if (kind == Link)
            fs::create_symlink(linkTarget, at);
        else if (kind == Fifo)
            ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
        else
            Write(at, "theirs");
        ASSERT_EQ(::lchown(at.c_str(), other, other), 0);
    };
    auto unchanged = [&](const fs::path& at, Kind kind) {
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
        if (kind == Fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (kind == Fifo)
            return; // opening it to read would wait for a writer
        std::ifstream in(kind == Link ? guarded : at);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kind == Link ? "root's own" : "theirs");
    };
    const auto run = [](const fs::path& dir) {
        const char* src = std::getenv("TF_SOURCE_DIR");
        return scripttest::RunShell("TF_FRESH_FOLDERS_ONLY=1 TF_DEBIAN_MIRROR=http://127.0.0.1:9/none timeout 60 bash '" +
                                    std::string(src ? src : ".") + "/scripts/fresh-debian.sh' bookworm '" +
                                    dir.string() + "'");
    };
    int n = 0;
    for (const Kind kind : {Link, Fifo, TheirFile}) {
        SCOPED_TRACE(kinds[kind]);
        {
            SCOPED_TRACE("at each log name beside the folder");
            const fs::path dir = shared / ("fresh-" + std::to_string(++n));
            std::vector<fs::path> planted;
            for (const char* log : {".debootstrap.log", ".command1.log", ".command2.log"}) {
                planted.push_back(dir.string() + log);
                plant(planted.back(), kind, guarded);
            }
            const ScriptRun r = run(dir);
            EXPECT_EQ(r.status, 0) << r.output;
            for (const fs::path& p : planted)
                unchanged(p, kind);
            for (const char* log : {"debootstrap.log", "command1.log", "command2.log"}) {
                struct stat st {};
                EXPECT_EQ(::lstat((dir / ".fresh-debian-logs" / log).c_str(), &st), 0) << log;
                EXPECT_TRUE(S_ISREG(st.st_mode)) << log;
            }
            struct stat logs {};
            ASSERT_EQ(::lstat((dir / ".fresh-debian-logs").c_str(), &logs), 0);
            EXPECT_EQ(logs.st_mode & 0777, 0700u);
        }
        {
            SCOPED_TRACE("at the folder's name");
            const fs::path dir = shared / ("fresh-" + std::to_string(++n));
            plant(dir, kind, earlier);
            const ScriptRun r = run(dir);
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("refusing"), std::string::npos) << r.output;
            if (kind == Link) {
                std::ifstream in(earlier / "notes.txt");
                EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me") << "the linked folder was removed";
            } else {
                unchanged(dir, kind);
            }
        }
    }
}

// debootstrap mounts /proc and /sys in the new system while it works: those
// mounts stay in the run's own namespace and never show on the host, even
// where the host's mounts are shared (systemd's default). A stand-in
// debootstrap reports whether the mount that holds the new system is shared.
TEST_F(FreshDebianScript, DebootstrapsMountsStayInItsNamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the script and the test make mount namespaces";
    const fs::path stubs = base / "stubs";
    fs::create_directory(stubs);
    const fs::path report = base / "propagation";
    // The mount point that holds the new system is the longest one above it.
    Write(stubs / "debootstrap", "#!/bin/bash\n"
                                 "awk -v root=\"$3\" '{ mp = $5; shared = 0;\n"
                                 "  for (i = 7; $i != \"-\"; ++i) if ($i ~ /^shared:/) shared = 1;\n"
                                 "  if ((root == mp || index(root, mp \"/\") == 1 || mp == \"/\") && length(mp) >= best)\n"
                                 "    { best = length(mp); what = shared ? \"shared\" : \"private\" } }\n"
                                 "  END { print what }' /proc/self/mountinfo >\"$TF_TEST_REPORT\"\n"
                                 "exit 1\n");
    // What the script asks of other tools before debootstrap (a test system
    // may have no git).
    Write(stubs / "xwininfo", "#!/bin/sh\nexit 0\n");
    Write(stubs / "git", "#!/bin/sh\ncase \"$*\" in *rev-parse*) echo 0123456789abcdef ;; esac\nexit 0\n");
    for (const char* stub : {"debootstrap", "xwininfo", "git"})
        fs::permissions(stubs / stub, fs::perms::owner_all);
    const char* src = std::getenv("TF_SOURCE_DIR");
    // The test's own namespace, whose mount above the folder is shared, as
    // the host's are under systemd; private towards the host where it can
    // be (in a chroot, where / is no mount point, it cannot).
    const std::string b = base.string();
    const ScriptRun r = scripttest::RunShell(
        "p=private; unshare --mount --propagation private true 2>/dev/null || p=unchanged; "
        "unshare --mount --propagation $p bash -c \"mount --bind '" + b + "' '" + b + "' && mount --make-rshared '" + b +
        "' && TF_TEST_REPORT='" + report.string() + "' PATH='" + stubs.string() +
        "':\\$PATH TF_DEBIAN_MIRROR=http://127.0.0.1:9/none timeout 60 bash '" + std::string(src ? src : ".") +
        "/scripts/fresh-debian.sh' bookworm '" + b + "/system'\"");
    EXPECT_NE(r.status, 0) << r.output; // the stand-in fails once it has looked
    std::ifstream in(report);
    std::string what;
    in >> what;
    EXPECT_EQ(what, "private") << r.output;
}

} // namespace
