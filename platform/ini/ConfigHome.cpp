#include "ConfigHome.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// A real folder of this user that nobody else may enter. One that was
// ever open to others is not taken, nor made private: another account may
// still hold a file in it open (and flock-held), so its name is passed over
// like one that another account holds.
bool ownTmpFolder(const std::string& path, uid_t uid) { return privateFolder(path, uid); }

// Names tried in this order: <fixed>, <fixed>-1 .. <fixed>-15.
constexpr int kTmpFolderNames = 16;
std::string tmpFolderName(const std::string& fixed, int i) { return i ? fixed + "-" + std::to_string(i) : fixed; }

// The user's own <fixed>-XXXXXX that mkdtemp made once every name was held
// by others, first by name (empty when /tmp cannot be listed).
std::string madeTmpFolder(const std::string& tmpRoot, const std::string& fixed, uid_t uid)
{
    const std::string prefix = fixed.substr(tmpRoot.size() + 1) + "-";
    std::string found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tmpRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            (found.empty() || entry.path().string() < found) && ownTmpFolder(entry.path().string(), uid))
            found = entry.path().string();
    }
    return found;
}

} // namespace

std::string PrivateTmpFolderName(const std::string& tmpRoot, uid_t uid)
{
    return tmpRoot + "/touchframe-" + std::to_string(uid);
}

namespace {

// A folder of the user's own in `tmpRoot` found or made by name (or the one
// mkdtemp made before), empty when there is none (errno tells why).
std::string NamedTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    const std::string fixed = PrivateTmpFolderName(tmpRoot, uid);
    // Names in a fixed order, found by name and not by listing /tmp (which
    // may be closed to the user). A folder of the user's own that is there
    // already comes first: a name that another account took and gave up
    // again must not put a second folder, and a second copy, beside the one
    // a running copy uses.
    for (int i = 0; i < kTmpFolderNames; ++i)
        if (ownTmpFolder(tmpFolderName(fixed, i), uid))
            return tmpFolderName(fixed, i);
    if (std::string made = madeTmpFolder(tmpRoot, fixed, uid); !made.empty())
        return made;
    // Else the first name nobody else holds. Only the user can make a folder
    // the user owns, and a start that loses the race to make it takes the
    // winner's.
    int error = 0;
    for (int i = 0; i < kTmpFolderNames; ++i) {
        const std::string name = tmpFolderName(fixed, i);
        if ((::mkdir(name.c_str(), 0700) == 0 || errno == EEXIST) && ownTmpFolder(name, uid))
            return name;
        if (errno != EEXIST && !error)
            error = errno;
    }
    errno = error ? error : EEXIST;
    return {};
}

// Another account holds every name: a name nobody can foresee, found again
// by owner and mode as long as /tmp can be listed.
std::string RandomTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    std::string pattern = PrivateTmpFolderName(tmpRoot, uid) + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// A folder that only `uid` may make entries in, and no link.
bool closedToOthers(const std::string& path, uid_t uid)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

} // namespace

std::string UnheldTmpFolderName(const std::string& tmpRoot, uid_t uid)
{
    const std::string fixed = PrivateTmpFolderName(tmpRoot, uid);
    for (int i = 0; i < kTmpFolderNames; ++i) {
        struct stat st {};
        const std::string name = tmpFolderName(fixed, i);
        if (::lstat(name.c_str(), &st) != 0 ? errno == ENOENT : st.st_uid == uid)
            return name;
    }
    return {};
}

std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid)
{
    const std::string named = NamedTmpFolder(tmpRoot, uid);
    return named.empty() ? RandomTmpFolder(tmpRoot, uid) : named;
}

bool MakeOwnPlace(const OwnPlace& place, uid_t uid)
{
    const std::string parent = parentOf(place.folder);
    if (place.sessionFolder) {
        // The session's /run/user/<uid> only as the user's own 0700 folder.
        struct stat st {};
        if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
            (st.st_mode & 0777) != 0700)
            return false;
    } else {
        // <home>/.cache: made in a home of the user's own that others
        // cannot write to.
        if (!closedToOthers(parentOf(parent), uid))
            return false;
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (!closedToOthers(parent, uid))
            return false;
    }
    return (::mkdir(place.folder.c_str(), 0700) == 0 || errno == EEXIST) && privateFolder(place.folder, uid);
}

std::vector<OwnPlace> OwnRuntimePlaces(const std::string& runUser, const std::optional<std::string>& home,
                                       const std::string& hostName, uid_t uid)
{
    std::vector<OwnPlace> places{{runUser + "/" + std::to_string(uid) + "/touchframe", true}};
    if (home && absolute(home->c_str()) && *home != "/")
        places.push_back({*home + "/.cache/touchframe-" + hostName, false});
    return places;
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

std::vector<OwnPlace> OwnRuntimePlaces()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0] || std::strchr(host, '/'))
        std::strcpy(host, "localhost");
    return OwnRuntimePlaces("/run/user", ExistingPasswdHome(), host, ::getuid());
}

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

std::string ChooseRuntimeFolder(const char* ownRuntimeDir, const std::string& tmpRoot, uid_t uid,
                                const std::vector<OwnPlace>& ownPlaces)
{
    // A socket's path has room for 107 bytes: a deeper folder would leave
    // the first copy unreachable.
    auto fits = [&](const std::string& path) {
        return absolute(path.c_str()) && path.size() < kMaxRuntimeFolderLength && privateFolder(path, uid);
    };
    if (ownRuntimeDir && fits(ownRuntimeDir))
        return ownRuntimeDir;
    errno = 0;
    if (std::string named = NamedTmpFolder(tmpRoot, uid); !named.empty())
        return named;
    // /tmp holds no folder of the user's and takes none by name (another
    // account holds the names, or filled it): a place that no other account
    // can make or fill comes before a random name there, which a full /tmp
    // does not take and a /tmp closed to listing does not give back.
    const int tmpError = errno;
    for (const OwnPlace& place : ownPlaces)
        if (MakeOwnPlace(place, uid))
            return place.folder;
    errno = 0;
    std::string random = RandomTmpFolder(tmpRoot, uid);
    if (random.empty() && !errno)
        errno = tmpError;
    return random;
}

namespace {

struct RuntimeFolderChoice {
    std::string folder;
    int error = 0;
};

const RuntimeFolderChoice& runtimeFolderChoice()
{
    // /tmp first, not a home folder, not $XDG_RUNTIME_DIR and not
    // /run/user/<uid> (there only while the user is logged in): every start
    // of the user on this host meets there, a desktop's and a su, ssh or
    // cron start's alike, before a login and after it; an account without a
    // home or a database entry is covered, and a home shared by several
    // hosts plays no part. Only where /tmp gives the user no folder do the
    // session's folder or the home serve; a start elsewhere still meets a
    // copy there through its lock (SingleInstance).
    static const RuntimeFolderChoice choice = [] {
        RuntimeFolderChoice c;
        const uid_t uid = ::getuid();
        errno = 0;
        c.folder = ChooseRuntimeFolder(std::getenv("TOUCHFRAME_RUNTIME_DIR"), "/tmp", uid, OwnRuntimePlaces());
        if (c.folder.empty())
            c.error = errno ? errno : EACCES;
        return c;
    }();
    return choice;
}

} // namespace

std::string UserRuntimeFolder() { return runtimeFolderChoice().folder; }

int UserRuntimeFolderError() { return runtimeFolderChoice().error; }

bool UsableRuntimeDir(const char* path, uid_t uid)
{
    // What Qt asks of the folder before it uses it without a warning.
    struct stat st {};
    return absolute(path) && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 0777) == 0700;
}

bool UseRuntimeFolderForQt()
{
    // A usable value may lead to the session's sockets (a Wayland display,
    // the bus) that Qt and our children need: it stays. Any other would
    // have Qt warn on every start and fall back to a name under /tmp.
    const uid_t uid = ::getuid();
    if (UsableRuntimeDir(std::getenv("XDG_RUNTIME_DIR"), uid))
        return false;
    std::string folder = UserRuntimeFolder();
    // /tmp takes no folder (full, read-only), or the user's folder there is
    // private but not exactly 0700 (Qt takes no other mode): Qt would warn
    // about its own runtime-<user> there on every start. The session's
    // folder, else a private one on /dev/shm, serves Qt alone; the locks
    // keep to the rule.
    if (!UsableRuntimeDir(folder.c_str(), uid)) {
        const std::string session = "/run/user/" + std::to_string(uid);
        folder = UsableRuntimeDir(session.c_str(), uid) ? session : PrivateTmpFolder("/dev/shm", uid);
    }
    return UsableRuntimeDir(folder.c_str(), uid) && ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
}

} // namespace platform::ini
