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

std::optional<std::string> ChooseConfigHome(const char* xdgConfigHome, const char* home,
                                            const std::optional<std::string>& passwdHome)
{
    if (absolute(xdgConfigHome))
        return std::string(xdgConfigHome);
    if (absolute(home) && std::string(home) != "/")
        return std::string(home) + "/.config";
    if (passwdHome && absolute(passwdHome->c_str()) && *passwdHome != "/")
        return *passwdHome + "/.config";
    return std::nullopt;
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

std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    const std::string fixed = tmpRoot + "/touchframe-" + std::to_string(uid);
    ::mkdir(fixed.c_str(), 0700);
    if (privateFolder(fixed, uid))
        return fixed;
    // Someone else made that name: a folder of our own instead.
    std::string pattern = fixed + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        return pattern;
    return {};
}

std::string UserConfigHome()
{
    // A database home that does not exist (nobody's /nonexistent) is no home.
    auto passwdHome = PasswdHome(::getuid());
    struct stat st {};
    if (passwdHome && (::stat(passwdHome->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        passwdHome.reset();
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
        return dir.empty() ? std::string() : dir + "/config";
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

std::string ChooseRuntimeFolder(const char* xdgRuntimeDir, const std::string& tmpRoot, uid_t uid)
{
    if (absolute(xdgRuntimeDir) && privateFolder(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    return PrivateTmpFolder(tmpRoot, uid);
}

std::string UserRuntimeFolder()
{
    static const std::string folder = ChooseRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::getuid());
    return folder;
}

} // namespace platform::ini
