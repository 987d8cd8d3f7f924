// Per-user paths with and without HOME: the XDG default from the password
// database, never a folder other users share.
#include <gtest/gtest.h>

#include "ini/ConfigHome.h"
#include "registry/Registry.h"
#include "../../support/OwnTempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::ini;

namespace {

// HOME and XDG_CONFIG_HOME as they were before the test.
struct EnvScope {
    std::optional<std::string> home = get("HOME"), xdg = get("XDG_CONFIG_HOME");
    static std::optional<std::string> get(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& v)
    {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope()
    {
        put("HOME", home);
        put("XDG_CONFIG_HOME", xdg);
    }
};

} // namespace

TEST(ConfigHome, XdgChoiceTable)
{
    const std::optional<std::string> pw = "/home/ann", none, root = "/";
    const struct {
        const char *xdg, *home;
        const std::optional<std::string>& passwd;
        std::optional<std::string> want;
    } cases[] = {
        {"/x/cfg", "/home/bob", pw, "/x/cfg"},
        {"rel/cfg", "/home/bob", pw, "/home/bob/.config"}, // a relative XDG value is ignored
        {nullptr, "/home/bob", pw, "/home/bob/.config"},
        {nullptr, nullptr, pw, "/home/ann/.config"},       // HOME unset: the database's home
        {nullptr, "", pw, "/home/ann/.config"},
        {nullptr, "relative", pw, "/home/ann/.config"},
        {nullptr, nullptr, none, std::nullopt},
        {nullptr, nullptr, root, std::nullopt},
        {"", nullptr, none, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseConfigHome(c.xdg, c.home, c.passwd), c.want)
            << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
}

TEST(ConfigHome, PrivateTmpFolderIsNeverAnotherUsersOrOpenFolder)
{
    const fs::path root = tf_test::OwnTempFolder("tf-confighome-");
    const uid_t uid = ::getuid();
    const std::string fixed = (root / ("touchframe-" + std::to_string(uid))).string();

    // Free name: made 0700 and taken, again on the next call.
    EXPECT_EQ(PrivateTmpFolder(root.string(), uid), fixed);
    struct stat st {};
    ASSERT_EQ(::stat(fixed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PrivateTmpFolder(root.string(), uid), fixed);

    // Planted by someone: open to others, or a symlink to elsewhere.
    ::chmod(fixed.c_str(), 0777);
    std::string other = PrivateTmpFolder(root.string(), uid);
    EXPECT_NE(other, fixed);
    EXPECT_EQ(other.rfind(fixed + "-", 0), 0u);
    fs::remove_all(fixed);
    fs::create_directories(root / "elsewhere");
    fs::permissions(root / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(root / "elsewhere", fixed);
    other = PrivateTmpFolder(root.string(), uid);
    EXPECT_NE(other, fixed);
    ASSERT_EQ(::lstat(other.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    fs::remove_all(root);
}

TEST(ConfigHome, WithoutHomeSettingsAndRegistryGoToTheUsersOwnFolder)
{
    const EnvScope keep;
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");

    const std::string home = UserConfigHome();
    const std::string registry = platform::registry::Registry::defaultPath();
    const auto pw = PasswdHome(::getuid());
    struct stat st {};
    if (pw && *pw != "/" && ::stat(pw->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        EXPECT_EQ(home, *pw + "/.config");
    else
        EXPECT_EQ(home, "/tmp/touchframe-" + std::to_string(::getuid()) + "/config");
    // Never the folder every user of /tmp shares.
    EXPECT_NE(home, "/tmp");
    EXPECT_NE(registry, "/tmp/touchframe/registry.ini");
    EXPECT_EQ(registry, home + "/touchframe/registry.ini");

}

// The programs' own variable (tests set it) when it is a private folder of
// the user's own that a socket path fits in; else the /tmp rule. The
// session's /run/user/<uid> not while /tmp serves: it is there only while
// the user is logged in, and a start before the login would not meet one
// after it.
TEST(ConfigHome, RuntimeFolderIsOwnVariableWhenPrivateElseTheTmpRule)
{
    const fs::path root = tf_test::OwnTempFolder("tf-runtime-");
    fs::create_directories(root / "tmp");
    const uid_t uid = ::getuid();
    const std::string fallback = (root / "tmp" / ("touchframe-" + std::to_string(uid))).string();
    auto folder = [&](const char* name, fs::perms perms) {
        const fs::path p = root / name;
        fs::create_directories(p);
        fs::permissions(p, perms, fs::perm_options::replace);
        return p.string();
    };
    const std::string own = folder("own", fs::perms::owner_all);
    const std::string open = folder("open", fs::perms::all);
    const std::string link = (root / "link").string();
    fs::create_directory_symlink(own, link);
    const std::string missing = (root / "missing").string();
    const std::string deep = folder(std::string(kMaxRuntimeFolderLength, 'd').c_str(), fs::perms::owner_all);
    const struct {
        const char* variable;
        std::string want;
    } cases[] = {
        {own.c_str(), own},
        {nullptr, fallback},
        {"", fallback},
        {"run/user", fallback},      // relative
        {open.c_str(), fallback},    // others may enter
        {link.c_str(), fallback},    // a link may point anywhere
        {missing.c_str(), fallback},
        {deep.c_str(), fallback},    // a socket in it would not fit
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseRuntimeFolder(c.variable, (root / "tmp").string(), uid), c.want) << (c.variable ? c.variable : "-");
    fs::remove_all(root);
}

// Which XDG_RUNTIME_DIR values Qt takes without a warning; the others are
// replaced by the programs' own folder.
TEST(ConfigHome, UsableRuntimeDirIsAPrivateFolderOfTheUser)
{
    const fs::path root = tf_test::OwnTempFolder("tf-usable-");
    auto folder = [&](const char* name, fs::perms perms) {
        const fs::path p = root / name;
        fs::create_directories(p);
        fs::permissions(p, perms, fs::perm_options::replace);
        return p.string();
    };
    const std::string own = folder("own", fs::perms::owner_all);
    const std::string open = folder("open", fs::perms::all);
    const std::string readable = folder("readable", fs::perms::owner_all | fs::perms::group_read);
    const std::string file = (root / "file").string();
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    const std::string others = folder("others", fs::perms::owner_all);
    const bool root_ = ::getuid() == 0 && ::chown(others.c_str(), 4243, 4243) == 0;
    const std::string missing = (root / "missing").string();
    const struct {
        const char* value;
        bool usable;
    } cases[] = {
        {own.c_str(), true},   {nullptr, false},         {"", false},         {"own", false},
        {open.c_str(), false}, {readable.c_str(), false}, {file.c_str(), false}, {missing.c_str(), false},
        {root_ ? others.c_str() : missing.c_str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsableRuntimeDir(c.value, ::getuid()), c.usable) << (c.value ? c.value : "-");
    fs::remove_all(root);
}

// Without a private XDG_RUNTIME_DIR, a /tmp/touchframe-<uid> that another
// account made first (as root: one that belongs to nobody) neither switches
// the single instance off nor leaves a new folder per start: every start
// finds the same folder of the user's own (the next name, made once);
// other accounts' folders of those names and open ones are passed over,
// and one the other account gives up later does not move the folder.
TEST(ConfigHome, RuntimeFolderIsTheSameOnEveryStartWhenTmpIsTaken)
{
    const fs::path root = tf_test::OwnTempFolder("tf-runtime-taken-");
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    const uid_t uid = ::getuid();
    const std::string name = "touchframe-" + std::to_string(uid);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto plant = [&](const std::string& planted, fs::perms perms, bool others) {
        // Without root no folder of another account can be made: a link to
        // one of ours, no folder of the user's own either, holds the name.
        const bool link = others && uid != 0;
        const fs::path folder = link ? root / planted : tmp / planted;
        fs::create_directories(folder);
        fs::permissions(folder, perms, fs::perm_options::replace);
        if (link)
            fs::create_directory_symlink(folder, tmp / planted);
        return !others || uid != 0 || ::chown(folder.c_str(), 65534, 65534) == 0;
    };
    ASSERT_TRUE(plant(name, fs::perms::all, true));
    ASSERT_TRUE(plant(name + "-1", fs::perms::owner_all, true)); // next by name, but another's
    ASSERT_TRUE(plant(name + "-2", fs::perms::all, false));      // ours, but open to others' writes

    const std::string first = PrivateTmpFolder(tmp.string(), uid);
    EXPECT_EQ(first, (tmp / name).string() + "-3");
    struct stat st {};
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto afterFirst = entries();
    EXPECT_EQ(afterFirst.size(), 4u);
    for (int start = 0; start < 3; ++start)
        EXPECT_EQ(PrivateTmpFolder(tmp.string(), uid), first);
    EXPECT_EQ(entries(), afterFirst) << "no folder per start";
    // The other account gives the fixed name up again: later starts keep to
    // the folder a running copy may use, rather than make a second one.
    fs::remove(tmp / name);
    EXPECT_EQ(PrivateTmpFolder(tmp.string(), uid), first);
    EXPECT_FALSE(fs::exists(tmp / name));

    // The user's own fixed folder that others could enter (an older build's
    // 0755 one): a file in it may still be held open by another account,
    // so it is left as it is and a fresh private folder serves.
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    ASSERT_TRUE(plant(name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, false));
    EXPECT_EQ(PrivateTmpFolder(tmp.string(), uid), (tmp / name).string() + "-1");
    ASSERT_EQ(::lstat((tmp / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(PrivateTmpFolder(tmp.string(), uid), (tmp / name).string() + "-1");
    EXPECT_EQ(entries(), (std::vector<std::string>{name, name + "-1"}));
    fs::remove_all(root);
}

// Another account that takes all sixteen names (as root: folders that
// belong to nobody) does not switch the single instance off: the user gets
// a folder of an unforeseeable name, and every later start finds it again.
TEST(ConfigHome, AnAccountHoldingEveryNameLeavesTheUserAFolder)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make folders of another account";
    const fs::path tmp = tf_test::OwnTempFolder("tf-runtime-all-");
    const std::string fixed = (tmp / "touchframe-0").string();
    for (int i = 0; i < 16; ++i) {
        const std::string name = i ? fixed + "-" + std::to_string(i) : fixed;
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    }
    const std::string first = PrivateTmpFolder(tmp.string(), 0);
    ASSERT_EQ(first.rfind(fixed + "-", 0), 0u) << first;
    EXPECT_EQ(first.size(), fixed.size() + 7) << first;
    for (int start = 0; start < 3; ++start)
        EXPECT_EQ(PrivateTmpFolder(tmp.string(), 0), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 17) << "no folder per start";
    fs::remove_all(tmp);
}

// A HOME that takes no folder (here its parent is a regular file, which
// holds for root too): settings go to the user's private folder instead of a
// path where every write fails.
TEST(ConfigHome, HomeThatTakesNoFolderFallsBackToThePrivateFolder)
{
    const EnvScope keep;
    const fs::path root = tf_test::OwnTempFolder("tf-home-");
    { std::FILE* f = std::fopen((root / "plain").c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    ::setenv("HOME", (root / "plain" / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    const std::string home = UserConfigHome();
    EXPECT_EQ(home, "/tmp/touchframe-" + std::to_string(::getuid()) + "/config");
    EXPECT_EQ(platform::registry::Registry::defaultPath(), home + "/touchframe/registry.ini");
    // A home that can be made is taken as before.
    ::setenv("HOME", (root / "new-home").c_str(), 1);
    EXPECT_EQ(UserConfigHome(), (root / "new-home" / ".config").string());
    fs::remove_all(root);
}

// Two starts of one user with other $HOME, $XDG_CACHE_HOME or
// $XDG_RUNTIME_DIR (a desktop start and a su, ssh or cron start, sudo -E, a
// script) meet in one folder: otherwise each would hold its own lock and
// both would run on one frame. Each start is a process of its own, as the
// folder is chosen once per run, and sees a /tmp and an empty /run/user of
// the test's own.
TEST(ConfigHome, RuntimeFolderIsTheSameWhateverTheHomeVariablesSay)
{
    const fs::path root = tf_test::OwnTempFolder("runtime-env-");
    fs::create_directories(root / "tmp");
    fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    auto folderOfAStart = [&](const char* home, const char* cacheHome, const char* runtimeDir = nullptr) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return std::string("no pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((root / "tmp").c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0 ||
                (fs::is_directory("/run/user") && ::mount("tf", "/run/user", "tmpfs", 0, "mode=0755") != 0)) {
                (void)!::write(pipeFds[1], "no isolation", 12);
                ::_exit(0);
            }
            ::unsetenv("TOUCHFRAME_RUNTIME_DIR");
            if (runtimeDir)
                ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("HOME", home, 1);
            if (cacheHome)
                ::setenv("XDG_CACHE_HOME", cacheHome, 1);
            else
                ::unsetenv("XDG_CACHE_HOME");
            const std::string folder = UserRuntimeFolder();
            (void)!::write(pipeFds[1], folder.data(), folder.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string folder;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            folder.append(buffer, size_t(n));
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        return folder;
    };
    const std::string a = (root / "a").string(), b = (root / "b").string(), c = (root / "c").string();
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string first = folderOfAStart(a.c_str(), nullptr);
    if (first == "no isolation") {
        fs::remove_all(root);
        GTEST_SKIP() << "needs root for a /tmp of its own";
    }
    EXPECT_EQ(first, "/tmp/touchframe-" + std::to_string(::getuid()));
    EXPECT_EQ(folderOfAStart(b.c_str(), nullptr), first);
    EXPECT_EQ(folderOfAStart(a.c_str(), c.c_str()), first);
    // A desktop session's private runtime folder of the user's own.
    // (in the test's /tmp, which the start sees as /tmp).
    fs::create_directories(root / "tmp" / "session");
    fs::permissions(root / "tmp" / "session", fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(folderOfAStart(a.c_str(), nullptr, "/tmp/session"), first);
    EXPECT_EQ(first.rfind(root.string(), 0), std::string::npos) << first << " follows the variables";
    fs::remove_all(root);
}

// Where /tmp gives the user no folder, the lock's place is one no other
// account can make or fill: the session's folder only as the user's own
// 0700 folder and no link, a home only where others cannot write; the
// place is made private. And the /tmp rule still comes first.
TEST(ConfigHome, AnOwnPlaceIsOnlyAFolderNoOtherAccountCanMakeOrFill)
{
    const fs::path root = tf_test::OwnTempFolder("tf-own-place-");
    const uid_t uid = ::getuid();
    auto folder = [&](const fs::path& p, fs::perms perms) {
        fs::create_directories(p);
        fs::permissions(p, perms, fs::perm_options::replace);
        return p;
    };
    const auto open = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        bool session;
        fs::perms parentMode; // the session's folder, or the home
        bool link;            // the parent is a link to such a folder
        bool made;
    } cases[] = {
        {"the session's folder, 0700", true, fs::perms::owner_all, false, true},
        {"the session's folder, 0755", true, readable, false, false},
        {"a link to a 0700 session folder", true, fs::perms::owner_all, true, false},
        {"a home of 0755", false, readable, false, true},
        {"a home others of the group may write to", false, open, false, false},
        {"a link to a home of 0755", false, readable, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path top = folder(root / std::to_string(++n), fs::perms::owner_all);
        const fs::path real = folder(top / "real", c.parentMode);
        fs::path parent = real;
        if (c.link) {
            parent = top / "link";
            fs::create_directory_symlink(real, parent);
        }
        const OwnPlace place{c.session ? (parent / "touchframe").string() : (parent / ".cache" / "touchframe-host").string(),
                             c.session};
        EXPECT_EQ(MakeOwnPlace(place, uid), c.made);
        struct stat st {};
        EXPECT_EQ(::lstat(place.folder.c_str(), &st) == 0, c.made);
        if (c.made) {
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    // The /tmp rule first; the place only where /tmp takes no folder (here a
    // regular file stands in for it).
    const fs::path tmp = folder(root / "tmp", fs::perms::all);
    const fs::path session = folder(root / "run" / std::to_string(uid), fs::perms::owner_all);
    const std::vector<OwnPlace> places = OwnRuntimePlaces((root / "run").string(), std::nullopt, "host", uid);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(ChooseRuntimeFolder(nullptr, tmp.string(), uid, places), (tmp / ("touchframe-" + std::to_string(uid))).string());
    { std::FILE* f = std::fopen((root / "plain").c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    EXPECT_EQ(ChooseRuntimeFolder(nullptr, (root / "plain").string(), uid, places), (session / "touchframe").string());
    fs::remove_all(root);
}
