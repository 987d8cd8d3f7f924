// Files kept beside the program. They are read from the program folder, or
// from $XDG_CONFIG_HOME/<program>/ once a copy exists there; writes go to
// the program folder while it (the folder, and the file when it exists) is
// writable, otherwise to that copy (made from the program folder's file
// first, so no other key is lost).
#pragma once

#include <functional>
#include <string>

namespace korvane {

class ProgramFiles {
public:
    // programDir without trailing slash; configDir empty: $XDG_CONFIG_HOME/<programName>.
    ProgramFiles(std::string programDir, std::string programName, std::string configDir = {});

    const std::string& programDir() const { return programDir_; }
    const std::string& configDir() const { return configDir_; }
    // Path to read `relative` ("Resources/Touch_UI_Language.ini") from.
    std::string readPath(const std::string& relative) const;
    // Path to write it to; prepares the user copy when needed. Empty when
    // neither place can be written.
    std::string writePath(const std::string& relative) const;

    // Whether a path may be written; access(W_OK) unless replaced (tests
    // running as root replace it).
    std::function<bool(const std::string&)> canWrite;

private:
    std::string programDir_, configDir_;
};

} // namespace korvane
