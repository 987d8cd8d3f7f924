// Where per-user settings, the registry file and logs live: the XDG
// default, found through the password database when HOME is unset, and
// never a folder that other users share.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::ini {

// The XDG choice alone: $XDG_CONFIG_HOME when absolute, else $HOME/.config,
// else <home from the password database>/.config; nothing when none is an
// absolute path (or the database's home is "/").
std::optional<std::string> ChooseConfigHome(const char* xdgConfigHome, const char* home,
                                            const std::optional<std::string>& passwdHome);

// The user's home folder from the password database.
std::optional<std::string> PasswdHome(uid_t uid);

// A folder only this user owns and reaches, under `tmpRoot`:
// <tmpRoot>/touchframe-<uid>, made 0700, taken only when it is a real
// folder of this user that nobody else may enter; otherwise a fresh
// mkdtemp folder. Empty when neither can be made.
std::string PrivateTmpFolder(const std::string& tmpRoot, uid_t uid);

// ChooseConfigHome for this process when that folder exists or can be made,
// else PrivateTmpFolder("/tmp")/config (said once on stderr when a chosen
// folder could not be made).
std::string UserConfigHome();

// Where this user's lock files and sockets live: `xdgRuntimeDir` when it is
// an absolute path to a real folder of this user that nobody else may
// enter, else PrivateTmpFolder(tmpRoot), never a name in the shared folder
// itself, which another user could make first. Empty when neither exists.
std::string ChooseRuntimeFolder(const char* xdgRuntimeDir, const std::string& tmpRoot, uid_t uid);
// ChooseRuntimeFolder for this process ($XDG_RUNTIME_DIR, "/tmp"), the same
// folder for the whole run.
std::string UserRuntimeFolder();

} // namespace platform::ini
