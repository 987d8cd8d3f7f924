// Where per-user settings, the registry file and logs live: the XDG
// default, found through the password database when HOME is unset, and
// never a folder that other users share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::ini {

// An XDG base folder: `xdgValue` when absolute, else $HOME/<homeSubfolder>,
// else <home from the password database>/<homeSubfolder>; nothing when none
// is an absolute path (or the database's home is "/").
std::optional<std::string> ChooseXdgHome(const char* xdgValue, const char* home,
                                         const std::optional<std::string>& passwdHome, const char* homeSubfolder);
// The XDG choice alone: ChooseXdgHome of $XDG_CONFIG_HOME and ".config".
std::optional<std::string> ChooseConfigHome(const char* xdgConfigHome, const char* home,
                                            const std::optional<std::string>& passwdHome);

// The user's home folder from the password database.
std::optional<std::string> PasswdHome(uid_t uid);

// <tmpRoot>/touchframe-<uid>: the first name PrivateTmpFolder tries.
std::string PrivateTmpFolderName(const std::string& tmpRoot, uid_t uid);
// The first of PrivateTmpFolder's sixteen names under `tmpRoot` that is
// not another account's (free, or the user's own); empty when every one is.
std::string UnheldTmpFolderName(const std::string& tmpRoot, uid_t uid);
// A folder only this user owns and reaches, under `tmpRoot`, the same on
// every start and found by name alone: the first of <tmpRoot>/touchframe-<uid>,
// <tmpRoot>/touchframe-<uid>-1 .. -15 that is this user's private folder,
// else the first of them that can be made (0700). Names that other accounts
// hold, and folders of the user's own that others may enter, are passed
// over; when all sixteen are, the user's own 0700 <tmpRoot>/touchframe-<uid>-XXXXXX
// first by name, made with mkdtemp when there is none. Empty when no folder
// can be made (errno tells why).
std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid);

// ChooseConfigHome for this process when that folder exists or can be made,
// else PrivateTmpFolder("/tmp")/config (said once on stderr when a chosen
// folder could not be made).
std::string UserConfigHome();

// Room for the runtime folder's path, so that a socket in it fits the
// 107 bytes a socket path may have.
inline constexpr size_t kMaxRuntimeFolderLength = 80;

// A place for the runtime folder that no other account can make or fill,
// used where /tmp gives the user no folder: `folder` is made (0700) in its
// parent when that parent is the session's /run/user/<uid> as the user's
// own 0700 folder (`sessionFolder`), or the user's own <home>/.cache that
// others cannot write to (made 0700 in such a home when missing).
struct OwnPlace {
    std::string folder;
    bool sessionFolder = false;
};
// `place.folder` exists (made here when missing) as the user's private
// folder under a parent as described above.
bool MakeOwnPlace(const OwnPlace& place, uid_t uid);
// <runUser>/<uid>/touchframe, then <home>/.cache/touchframe-<hostName>
// (per host: a home may be shared by several).
std::vector<OwnPlace> OwnRuntimePlaces(const std::string& runUser, const std::optional<std::string>& home,
                                       const std::string& hostName, uid_t uid);
// The same for this process: /run/user, the database's home (not $HOME, so
// su, sudo -E and cron starts meet), this host's name.
std::vector<OwnPlace> OwnRuntimePlaces();

// Where this user's lock files and sockets live: `ownRuntimeDir`
// ($TOUCHFRAME_RUNTIME_DIR, which tests set) when it is an absolute path to
// a real folder of this user that nobody else may enter and short enough
// for a socket in it; else the user's folder in `tmpRoot` found or made by
// PrivateTmpFolder's names; where there is none (another account holds every
// name, /tmp is full or read-only), the first of `ownPlaces` that serves,
// and only then a random name in `tmpRoot`. Not the session's
// /run/user/<uid> while /tmp serves: it comes with the first login and goes
// with the last logout, and a start before it and one after would not meet.
// Empty when none qualifies (errno tells why).
std::string ChooseRuntimeFolder(const char* ownRuntimeDir, const std::string& tmpRoot, uid_t uid,
                                const std::vector<OwnPlace>& ownPlaces = {});
// ChooseRuntimeFolder for this process, the same folder for the whole run:
// per user and host, whatever $XDG_RUNTIME_DIR, $HOME, the user database and
// the login sessions say, so a desktop start and a su, ssh or cron start
// meet, before a login and after it alike.
std::string UserRuntimeFolder();
// Why UserRuntimeFolder() is empty (an errno: ENOSPC when /tmp is full...),
// 0 when it is not.
int UserRuntimeFolderError();
// A folder Qt takes as its runtime folder without a warning: an absolute
// path to a folder of `uid` with mode 0700.
bool UsableRuntimeDir(const char* path, uid_t uid);
// Before Qt looks for a runtime folder: sets $XDG_RUNTIME_DIR to
// UserRuntimeFolder() unless it is usable (unset, relative, missing, a file,
// another account's or an open folder alike), so that Qt neither warns nor
// makes a runtime-<user> folder of its own in /tmp. Programs started from
// this one inherit that private folder of the user. When /tmp takes no
// folder, or the user's folder there is not exactly 0700, the session's
// /run/user/<uid> when usable, else the user's private folder on /dev/shm
// (by PrivateTmpFolder's rule) serves Qt instead.
// True when the variable was set.
bool UseRuntimeFolderForQt();

} // namespace platform::ini
