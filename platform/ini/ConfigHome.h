// Where per-user settings, the registry file and logs live: the XDG
// default, found through the password database when HOME is unset, and
// never a folder that other users share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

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

// `path` made 0700 when missing, and given back only when it is a real
// folder of this user that nobody else may enter (no symlink); else empty.
std::string OwnPrivateFolder(const std::string& path, uid_t uid);

// A folder only this user owns and reaches, under `tmpRoot`:
// <tmpRoot>/touchframe-<uid>, made 0700, taken only when it is a real
// folder of this user that nobody else may enter; otherwise a fresh
// mkdtemp folder. Empty when neither can be made.
std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid);

// ChooseConfigHome for this process when that folder exists or can be made,
// else PrivateTmpFolder("/tmp")/config (said once on stderr when a chosen
// folder could not be made; a fresh mkdtemp folder is removed at exit).
std::string UserConfigHome();

// Room for the runtime folder's path, so that a socket in it fits the
// 107 bytes a socket path may have.
inline constexpr size_t kMaxRuntimeFolderLength = 80;

// Where this user's lock files and sockets live: `xdgRuntimeDir` when it is
// an absolute path to a real folder of this user that nobody else may
// enter; else <cacheHome>/touchframe-<uid> (made 0700, under the user's own
// home, where no other user can make it first); else
// <tmpRoot>/touchframe-<uid> when it is this user's private folder. Every
// start picks the same folder, and none is a fresh one left behind. Empty
// when none qualifies.
std::string ChooseRuntimeFolder(const char* xdgRuntimeDir, const std::optional<std::string>& cacheHome,
                                const std::string& tmpRoot, uid_t uid);
// ChooseRuntimeFolder for this process ($XDG_RUNTIME_DIR, the .cache folder
// of the account's home from the user database, whatever $HOME and
// $XDG_CACHE_HOME say; "/tmp"), the same folder for the whole run.
std::string UserRuntimeFolder();

} // namespace platform::ini
