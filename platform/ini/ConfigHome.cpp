#include "ConfigHome.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::ini {

namespace {

bool absolute(const char* p) { return p && *p == '/'; }

// A folder we own, nobody else may enter, and that is no symlink.
bool privateFolder(const std::string& path, uid_t uid)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

} // namespace

std::optional<std::string> ChooseXdgHome(const char* xdgValue, const char* home,
                                         const std::optional<std::string>& passwdHome, const char* homeSubfolder)
{
    if (absolute(xdgValue))
        return std::string(xdgValue);
    if (absolute(home) && std::string(home) != "/")
        return std::string(home) + "/" + homeSubfolder;
    if (passwdHome && absolute(passwdHome->c_str()) && *passwdHome != "/")
        return *passwdHome + "/" + homeSubfolder;
    return std::nullopt;
}

std::optional<std::string> ChooseConfigHome(const char* xdgConfigHome, const char* home,
                                            const std::optional<std::string>& passwdHome)
{
    return ChooseXdgHome(xdgConfigHome, home, passwdHome, ".config");
}

std::optional<std::string> PasswdHome(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir)
        return std::nullopt;
    return std::string(pw.pw_dir);
}

std::string OwnPrivateFolder(const std::string& path, uid_t uid)
{
    ::mkdir(path.c_str(), 0700);
    return privateFolder(path, uid) ? path : std::string();
}

std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    const std::string fixed = tmpRoot + "/touchframe-" + std::to_string(uid);
    if (!OwnPrivateFolder(fixed, uid).empty())
        return fixed;
    // Someone else made that name: a folder of our own instead.
    std::string pattern = fixed + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        return pattern;
    return {};
}

namespace {

// A database home that does not exist (nobody's /nonexistent) is no home.
std::optional<std::string> ExistingPasswdHome()
{
    auto passwdHome = PasswdHome(::getuid());
    struct stat st {};
    if (passwdHome && (::stat(passwdHome->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        passwdHome.reset();
    return passwdHome;
}

std::string madeTmpFolder;

// A fresh mkdtemp folder holds nothing a later start finds: it goes at exit.
void RemoveMadeTmpFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(madeTmpFolder, ec);
}

} // namespace

std::string UserConfigHome()
{
    const auto passwdHome = ExistingPasswdHome();
    const auto chosen = ChooseConfigHome(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), passwdHome);
    // A folder that is there is kept even when it takes no file (what it
    // holds is still read, and a failed write is told). One that cannot be
    // made at all (a home that takes no folder) would lose every setting.
    std::error_code ec;
    if (chosen && (std::filesystem::is_directory(*chosen, ec) || std::filesystem::create_directories(*chosen, ec)))
        return *chosen;
    // Process-wide, so every file of this run lands in the same folder.
    static const std::string fallback = [] {
        const std::string dir = PrivateTmpFolder("/tmp", ::getuid());
        if (dir.empty())
            return std::string();
        if (dir != "/tmp/touchframe-" + std::to_string(::getuid())) {
            madeTmpFolder = dir;
            std::atexit(RemoveMadeTmpFolder);
        }
        return dir + "/config";
    }();
    if (chosen) {
        static const bool said = [&] {
            std::fprintf(stderr, "%s cannot be made; settings are kept in %s, which does not survive a restart\n",
                         chosen->c_str(), fallback.c_str());
            return true;
        }();
        (void)said;
    }
    return fallback;
}

std::string ChooseRuntimeFolder(const char* xdgRuntimeDir, const std::optional<std::string>& cacheHome,
                                const std::string& tmpRoot, uid_t uid)
{
    if (absolute(xdgRuntimeDir) && privateFolder(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    const std::string name = "touchframe-" + std::to_string(uid);
    // A socket's path has room for 107 bytes: a deep home would leave the
    // first copy unreachable.
    if (cacheHome && absolute(cacheHome->c_str()) && cacheHome->size() + name.size() < kMaxRuntimeFolderLength) {
        std::error_code ec;
        std::filesystem::create_directories(*cacheHome, ec);
        if (std::string own = OwnPrivateFolder(*cacheHome + "/" + name, uid); !own.empty())
            return own;
    }
    return OwnPrivateFolder(tmpRoot + "/" + name, uid);
}

std::string UserRuntimeFolder()
{
    // The account's own home, not $HOME or $XDG_CACHE_HOME: two starts of
    // one user with other variables (sudo -E, a script) must meet in one
    // folder, or both would run on one frame.
    static const std::string folder = [] {
        const auto home = ExistingPasswdHome();
        return ChooseRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"),
                                   home ? std::optional(*home + "/.cache") : std::nullopt, "/tmp", ::getuid());
    }();
    return folder;
}

} // namespace platform::ini
