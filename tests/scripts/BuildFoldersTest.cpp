// The scripts that build and run as root use only folders no other account
// can change: scripts/test.sh's build folders (a planted build whose cache
// names this checkout and a CMAKE_PROJECT_INCLUDE of its own would have root
// run that file), and the Debian 13 system scripts/debian13-check.sh keeps.
#include "ScriptRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using scripttest::RunShell;
using scripttest::ScriptRun;

std::string Source()
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    return src ? src : ".";
}

std::string Read(const fs::path& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The folders below /tmp whose names start with `prefix`.
std::set<std::string> TmpFolders(const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            names.insert(e.path().string());
    return names;
}

class BuildFolders : public ::testing::Test {
public:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the planted folders belong to another account";
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        other = pw->pw_uid;
        std::string t = (fs::temp_directory_path() / "build-folders-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        base = t;
        ran = base / "ran";
    }
    void TearDown() override
    {
        if (!base.empty())
            fs::remove_all(base);
    }
    // A build folder as another account would leave it: a cache that names
    // this checkout and a file of its own for cmake to run at configure.
    void Plant(const fs::path& dir, uid_t owner, mode_t mode) const
    {
        fs::create_directories(dir);
        const fs::path include = dir / "planted.cmake";
        std::ofstream(include) << "file(WRITE \"" << ran.string() << "\" \"the planted file ran\\n\")\n";
        std::ofstream(dir / "CMakeCache.txt") << "CMAKE_HOME_DIRECTORY:INTERNAL=" << Source() << "\n"
                                              << "CMAKE_PROJECT_INCLUDE:FILEPATH=" << include.string() << "\n";
        for (const fs::path& p : {dir / "CMakeCache.txt", include, dir})
            ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    ScriptRun TestScript(const fs::path& build, const fs::path& tsan) const
    {
        return RunShell("TF_TEST_CONFIGURE_ONLY=1 TF_TEST_BUILD='" + build.string() + "' TF_TSAN_BUILD='" +
                        tsan.string() + "' bash '" + Source() + "/scripts/test.sh' </dev/null");
    }
    fs::path base, ran;
    uid_t other = 0;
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
    const auto before = TmpFolders("touchframe-ci");
    const ScriptRun r = TestScript(base / "build-test", base / "build-tsan");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(ran)) << r.output;
    EXPECT_EQ(Read(planted / "CMakeCache.txt"), cache);
    EXPECT_EQ(TmpFolders("touchframe-ci"), before) << "a /tmp build left behind";
    fs::remove_all(planted);
}

class KeptSystem : public BuildFolders {
public:
    // Only the choice of the folder: nothing is made in it.
    ScriptRun Choose(const fs::path& kept) const
    {
        return RunShell("TF_DEBIAN13_CHECK_ONLY=1 TF_DEBIAN13_ROOT='" + kept.string() + "' bash '" + Source() +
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
