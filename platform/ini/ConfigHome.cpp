#include "ConfigHome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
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

namespace {

// Our name is taken, or the name's folder may hold what others planted.
bool takenName(const std::string& path, uid_t uid)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return ::mkdir(path.c_str(), 0700) != 0 && !privateFolder(path, uid);
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022) != 0)
        return true;
    // Only we could write into it: what it holds is ours, so it may be made private.
    return (st.st_mode & 077) != 0 && (::chmod(path.c_str(), 0700) != 0 || !privateFolder(path, uid));
}

// Our own private <fixed>-XXXXXX, the first by name, so every start finds
// the same one.
std::string foundTmpFolder(const std::string& tmpRoot, const std::string& fixed, uid_t uid)
{
    const std::string prefix = fixed.substr(tmpRoot.size() + 1) + "-";
    std::string found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tmpRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            privateFolder(entry.path().string(), uid) && (found.empty() || entry.path().string() < found))
            found = entry.path().string();
    }
    return found;
}

// Held while a folder is looked for and made, so that two first starts
// make one folder, not one each. Nobody is kept waiting for long: a holder
// that never lets go costs at worst a second folder.
class TmpRootLock {
public:
    explicit TmpRootLock(const std::string& tmpRoot) : fd_(::open(tmpRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        for (int tries = 0; fd_ >= 0 && tries < 100 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++tries)
            ::usleep(10000);
    }
    ~TmpRootLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_;
};

} // namespace

std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    const std::string fixed = tmpRoot + "/touchframe-" + std::to_string(uid);
    if (!takenName(fixed, uid))
        return fixed;
    // Another account made that name first: a folder of our own, which
    // nobody else can make, found again by owner and mode.
    if (std::string found = foundTmpFolder(tmpRoot, fixed, uid); !found.empty())
        return found;
    const TmpRootLock lock(tmpRoot);
    if (std::string found = foundTmpFolder(tmpRoot, fixed, uid); !found.empty())
        return found;
    std::string pattern = fixed + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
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
        return dir.empty() ? dir : dir + "/config";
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
    // A socket's path has room for 107 bytes: a deeper folder would leave
    // the first copy unreachable.
    if (absolute(xdgRuntimeDir) && std::strlen(xdgRuntimeDir) < kMaxRuntimeFolderLength &&
        privateFolder(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    return PrivateTmpFolder(tmpRoot, uid);
}

std::string UserRuntimeFolder()
{
    // /tmp, not a home folder: it is there for every account (one without a
    // home or a database entry too), it is per host where a home may be
    // shared by several, and no variable of the start moves it.
    static const std::string folder = ChooseRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::getuid());
    return folder;
}

bool UseRuntimeFolderForQt()
{
    // A value that is there may lead to the session's sockets (a Wayland
    // display, the bus) that Qt and our children need: it stays.
    if (absolute(std::getenv("XDG_RUNTIME_DIR")))
        return false;
    const std::string folder = UserRuntimeFolder();
    return !folder.empty() && ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
}

} // namespace platform::ini
