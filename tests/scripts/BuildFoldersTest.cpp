// The scripts that build and run as root use only folders no other account
// can change: scripts/test.sh's build folders (a planted build whose cache
// names this checkout and a CMAKE_PROJECT_INCLUDE of its own would have root
// run that file), the folders its run makes for temporary files whatever the
// caller's TMPDIR, and the Debian 13 system scripts/debian13-check.sh keeps.
// A folder is used by the path its check resolved, so a link along the name
// re-pointed after the check changes nothing.
#include "ScriptRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using scripttest::RunShell;
using scripttest::ScriptRun;
using scripttest::SourceDir;

std::string Read(const fs::path& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The private folder below /tmp that a run of scripts/test.sh made, as it
// names it ("test.sh: this run's private folder: <folder>"). Other runs may
// make and remove theirs meanwhile.
std::string RunFolder(const std::string& output)
{
    const std::string said = "test.sh: this run's private folder: ";
    const size_t at = output.find(said);
    if (at == std::string::npos)
        return {};
    const size_t from = at + said.size();
    const fs::path folder = output.substr(from, output.find('\n', from) - from);
    if (folder.parent_path() == "/tmp" && folder.filename().string().rfind("touchframe-ci.", 0) == 0)
        return folder.string();
    return {};
}

// Another account at work beside a run: `body` runs as `uid` in a process of
// its own until the end of the scope.
class OtherAccount {
public:
    OtherAccount(uid_t uid, gid_t gid, const std::function<void()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(1);
            body();
            ::pause();
            ::_exit(0);
        }
    }
    ~OtherAccount()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

private:
    pid_t pid_ = -1;
};

class BuildFolders : public ::testing::Test {
public:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the planted folders belong to another account";
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        other = pw->pw_uid;
        otherGroup = pw->pw_gid;
        std::string t = (fs::temp_directory_path() / "build-folders-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        base = t;
        ran = base / "ran";
    }
    void TearDown() override
    {
        if (!base.empty())
            fs::remove_all(base);
        for (const fs::path& p : shared)
            fs::remove_all(p);
    }
    // A build folder as another account would leave it: a cache that names
    // this checkout and a file of its own for cmake to run at configure.
    static void PlantFiles(const fs::path& dir, const fs::path& ran)
    {
        fs::create_directories(dir);
        const fs::path include = dir / "planted.cmake";
        std::ofstream(include) << "file(WRITE \"" << ran.string() << "\" \"the planted file ran\\n\")\n";
        std::ofstream(dir / "CMakeCache.txt") << "CMAKE_HOME_DIRECTORY:INTERNAL=" << SourceDir() << "\n"
                                              << "CMAKE_PROJECT_INCLUDE:FILEPATH=" << include.string() << "\n";
    }
    void Plant(const fs::path& dir, uid_t owner, mode_t mode) const
    {
        PlantFiles(dir, ran);
        const fs::path include = dir / "planted.cmake";
        for (const fs::path& p : {dir / "CMakeCache.txt", include, dir})
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    ScriptRun TestScript(const fs::path& build, const fs::path& tsan, const std::string& env = {}) const
    {
        return RunShell(env + " TF_TEST_CONFIGURE_ONLY=1 TF_TEST_BUILD='" + build.string() + "' TF_TSAN_BUILD='" +
                        tsan.string() + "' bash '" + SourceDir() + "/scripts/test.sh' </dev/null");
    }
    // PATH with a stand-in cmake first: each configure touches `mark` (when
    // named) and waits 2 s before the real cmake starts, so what another
    // account does meanwhile lands between the folder's check and its use.
    std::string SlowConfigure(const fs::path& mark = {}) const
    {
        std::string real = RunShell("command -v cmake").output;
        while (!real.empty() && real.back() == '\n')
            real.pop_back();
        const fs::path bin = base / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "cmake") << "#!/bin/sh\n"
                                     << "case \" $* \" in *\" -B \"*)"
                                     << (mark.empty() ? "" : " : >'" + mark.string() + "';") << " sleep 2 ;; esac\n"
                                     << "exec '" << real << "' \"$@\"\n";
        fs::permissions(bin / "cmake", fs::perms::owner_all);
        return "PATH='" + bin.string() + "':\"$PATH\"";
    }
    // A folder below /tmp that `owner` can reach and write, with `mode`.
    fs::path SharedFolder(uid_t owner, mode_t mode)
    {
        std::string t = "/tmp/build-folders-shared-XXXXXX";
        EXPECT_NE(::mkdtemp(t.data()), nullptr);
        shared.push_back(t);
        EXPECT_EQ(::chown(t.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(t.c_str(), mode), 0);
        return t;
    }
    fs::path base, ran;
    std::vector<fs::path> shared;
    uid_t other = 0;
    gid_t otherGroup = 0;
};

TEST_F(BuildFolders, TestScriptRefusesFoldersOthersCanChange)
{
    struct Case {
        const char* what;
        bool tsan;  // the folder named as the ThreadSanitizer build, else the main one
        std::function<fs::path(const BuildFolders&, const fs::path&)> make;
    } cases[] = {
        {"another account's", false, [](const BuildFolders& t, const fs::path& b) {
             t.Plant(b / "build", t.other, 0755);
             return b / "build";
         }},
        {"another account's, as the ThreadSanitizer build", true, [](const BuildFolders& t, const fs::path& b) {
             t.Plant(b / "build", t.other, 0755);
             return b / "build";
         }},
        {"root's but writable by all", false, [](const BuildFolders& t, const fs::path& b) {
             t.Plant(b / "build", 0, 0777);
             return b / "build";
         }},
        {"root's below a folder writable by all", false, [](const BuildFolders& t, const fs::path& b) {
             fs::create_directory(b / "open");
             ::chmod((b / "open").c_str(), 0777);
             t.Plant(b / "open/build", 0, 0755);
             return b / "open/build";
         }},
        {"a link to another account's", false, [](const BuildFolders& t, const fs::path& b) {
             t.Plant(b / "real", t.other, 0755);
             fs::create_directory_symlink(b / "real", b / "build");
             return b / "build";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path b = base / "case";
        fs::remove_all(b);
        fs::create_directory(b);
        const fs::path planted = c.make(*this, b);
        const std::string cache = Read(planted / "CMakeCache.txt");
        const fs::path mine = b / "mine";
        const ScriptRun r = c.tsan ? TestScript(mine, planted) : TestScript(planted, mine);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("refusing the build folder " + planted.string()), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(ran)) << r.output;
        EXPECT_EQ(Read(planted / "CMakeCache.txt"), cache);
    }
}

// The /tmp build was a fixed folder kept whenever its cache named this
// checkout; now each run makes its own and removes it.
TEST_F(BuildFolders, TestScriptNeverUsesAPlantedTmpBuild)
{
    const fs::path planted = "/tmp/touchframe-ci-build";
    fs::remove_all(planted);  // an older script's build, or a plant
    Plant(planted, other, 0755);
    const std::string cache = Read(planted / "CMakeCache.txt");
    const ScriptRun r = TestScript(base / "build-test", base / "build-tsan");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(ran)) << r.output;
    EXPECT_EQ(Read(planted / "CMakeCache.txt"), cache);
    const std::string own = RunFolder(r.output);
    EXPECT_FALSE(own.empty()) << r.output;
    EXPECT_FALSE(own.empty() || fs::exists(own)) << "a /tmp build left behind: " << own;
    fs::remove_all(planted);
}

// With TMPDIR a folder everyone can write (no sticky bit), another account
// renamed each new folder of root's aside and put its own at the name: root's
// cmake then ran that account's file. The run's temporary folders now lie in
// a private folder of its own, and the compile check refuses such a TMPDIR.
TEST_F(BuildFolders, TestScriptTakesNoFolderFromTheCallersTmpdir)
{
    const fs::path open = SharedFolder(0, 0777);
    const std::string env = "TMPDIR='" + open.string() + "' " + SlowConfigure();
    const fs::path ranFile = ran;
    // Moves every folder not its own aside and plants its build at the name
    // (also one level down, where the compile check configures).
    const OtherAccount mover(other, otherGroup, [open, ranFile] {
        for (;;) {
            std::vector<fs::path> found;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(open, ec))
                found.push_back(e.path());
            for (const fs::path& p : found) {
                struct stat st {};
                if (p.filename().string().rfind("aside-", 0) == 0 || ::lstat(p.c_str(), &st) != 0 ||
                    !S_ISDIR(st.st_mode) || st.st_uid == ::getuid())
                    continue;
                if (::rename(p.c_str(), (open / ("aside-" + p.filename().string())).c_str()) == 0) {
                    try {
                        PlantFiles(p, ranFile);
                        PlantFiles(p / "gcc", ranFile);
                    } catch (const fs::filesystem_error&) {
                    }
                }
            }
            ::usleep(2000);
        }
    });
    const ScriptRun r = TestScript(base / "build-test", base / "build-tsan", env);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(ran)) << r.output;
    std::vector<std::string> landed;
    for (const auto& e : fs::directory_iterator(open))
        landed.push_back(e.path().filename().string());
    EXPECT_TRUE(landed.empty()) << "a folder of the run's in the caller's TMPDIR: " << landed.front();

    // The compile check alone, given such a TMPDIR.
    const ScriptRun check = RunShell("TMPDIR='" + open.string() + "' TF_DEBIAN13_CONFIGURE_ONLY=1 bash '" +
                                     SourceDir() + "/scripts/debian13-check.sh' --compile-here </dev/null");
    EXPECT_NE(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("refusing the build folder " + open.string() + "/"), std::string::npos)
        << check.output;
    EXPECT_FALSE(fs::exists(ran)) << check.output;
}

// A link above the ThreadSanitizer build, another account's, pointed at a
// folder of root's when checked and at that account's planted build when the
// folder is configured (minutes later in a full run): cmake gets the path the
// check resolved.
TEST_F(BuildFolders, TestScriptConfiguresTheFolderItChecked)
{
    const fs::path theirs = SharedFolder(other, 0755);
    const fs::path checked = base / "real";
    fs::create_directory(checked);
    ::chmod(checked.c_str(), 0700);
    Plant(theirs / "planted/build-tsan", other, 0755);
    ASSERT_EQ(::chown((theirs / "planted").c_str(), other, otherGroup), 0);
    const std::string cache = Read(theirs / "planted/build-tsan/CMakeCache.txt");
    fs::create_directory_symlink(checked, theirs / "link");
    ASSERT_EQ(::lchown((theirs / "link").c_str(), other, otherGroup), 0);
    const fs::path mark = theirs / "configuring";
    const std::string env = SlowConfigure(mark);
    // Once the first configure starts, the link points at the planted build.
    const OtherAccount swapper(other, otherGroup, [theirs, mark] {
        while (::access(mark.c_str(), F_OK) != 0)
            ::usleep(2000);
        std::error_code ec;
        fs::create_directory_symlink(theirs / "planted", theirs / "link.new", ec);
        ::rename((theirs / "link.new").c_str(), (theirs / "link").c_str());
    });
    const ScriptRun r = TestScript(base / "build-test", theirs / "link/build-tsan", env);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(ran)) << r.output;
    EXPECT_EQ(fs::read_symlink(theirs / "link"), theirs / "planted") << "the link was not re-pointed";
    EXPECT_EQ(Read(theirs / "planted/build-tsan/CMakeCache.txt"), cache);
    EXPECT_TRUE(fs::exists(checked / "build-tsan/CMakeCache.txt")) << r.output;
}

class KeptSystem : public BuildFolders {
public:
    // Only the choice of the folder: nothing is made in it.
    ScriptRun Choose(const fs::path& kept) const
    {
        return RunShell("TF_DEBIAN13_CHECK_ONLY=1 TF_DEBIAN13_ROOT='" + kept.string() + "' bash '" + SourceDir() +
                        "/scripts/debian13-check.sh' </dev/null");
    }
    // The private folder a run took instead, from its words.
    static std::string PrivateOf(const std::string& output)
    {
        const std::string a = "a system in ";
        const size_t at = output.find(a);
        if (at == std::string::npos)
            return {};
        return output.substr(at + a.size(), output.find(' ', at + a.size()) - at - a.size());
    }
};

TEST_F(KeptSystem, UsesOnlyAFolderOfRootsAloneThatItMade)
{
    {
        const ScriptRun probe = Choose(base / "probe");
        if (probe.output.find("compiles in place") != std::string::npos)
            GTEST_SKIP() << "on Debian 13 the check keeps no system";
    }
    struct Case {
        const char* what;
        std::function<void(const BuildFolders&, const fs::path&)> make;  // makes `kept`
        bool used;
    } cases[] = {
        {"missing", [](const BuildFolders&, const fs::path&) {}, true},
        {"empty, root's, 0700", [](const BuildFolders&, const fs::path& k) {
             fs::create_directory(k);
             ::chmod(k.c_str(), 0700);
         }, true},
        {"made by an earlier run", [](const BuildFolders&, const fs::path& k) {
             fs::create_directories(k / "system/etc");
             std::ofstream(k / ".touchframe-debian13") << "complete\n";
             ::chmod(k.c_str(), 0700);
         }, true},
        {"another account's", [](const BuildFolders& t, const fs::path& k) {
             fs::create_directory(k);
             std::ofstream(k / ".touchframe-debian13") << "complete\n";
             ::chown(k.c_str(), t.other, t.other);
             ::chmod(k.c_str(), 0700);
         }, false},
        {"root's, writable by all", [](const BuildFolders&, const fs::path& k) {
             fs::create_directory(k);
             std::ofstream(k / ".touchframe-debian13") << "complete\n";
             ::chmod(k.c_str(), 0777);
         }, false},
        {"root's, readable by all", [](const BuildFolders&, const fs::path& k) {
             fs::create_directory(k);
             std::ofstream(k / ".touchframe-debian13") << "complete\n";
             ::chmod(k.c_str(), 0755);
         }, false},
        {"root's, not made by the script", [](const BuildFolders&, const fs::path& k) {
             fs::create_directory(k);
             std::ofstream(k / "notes.txt") << "keep me";
             ::chmod(k.c_str(), 0700);
         }, false},
        {"a link to a folder made by an earlier run", [](const BuildFolders&, const fs::path& k) {
             fs::create_directory(k.parent_path() / "real");
             std::ofstream(k.parent_path() / "real/.touchframe-debian13") << "complete\n";
             ::chmod((k.parent_path() / "real").c_str(), 0700);
             fs::create_directory_symlink(k.parent_path() / "real", k);
         }, false},
        {"root's, below a folder writable by all", [](const BuildFolders&, const fs::path& k) {
             ::chmod(k.parent_path().c_str(), 0777);
             fs::create_directory(k);
             std::ofstream(k / ".touchframe-debian13") << "complete\n";
             ::chmod(k.c_str(), 0700);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path parent = base / "case";
        fs::remove_all(parent);
        fs::create_directory(parent);
        const fs::path kept = parent / "kept";
        c.make(*this, kept);
        const bool hadNotes = fs::exists(kept / "notes.txt");
        const ScriptRun r = Choose(kept);
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.used) {
            EXPECT_NE(r.output.find("using " + kept.string()), std::string::npos) << r.output;
            struct stat st {};
            ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, 0u);
        } else {
            EXPECT_NE(r.output.find("not using " + kept.string()), std::string::npos) << r.output;
            const std::string own = PrivateOf(r.output);
            EXPECT_FALSE(own.empty()) << r.output;
            EXPECT_FALSE(own.empty() || fs::exists(own)) << "the run's own system was not removed";
        }
        if (hadNotes) {
            EXPECT_EQ(Read(kept / "notes.txt"), "keep me");
        }
    }
}

} // namespace
