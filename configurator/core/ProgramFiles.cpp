/*
 * Picks, for a name relative to the program folder, the path to read and the path to write. Both
 * calls look at the disk each time and remember nothing, so a copy that writePath makes is what
 * the next readPath returns. A user copy, once it is a regular file, wins for reading and writing
 * alike.
 */
#include "ProgramFiles.h"

#include "ini/ConfigHome.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace korvane {

namespace fs = std::filesystem;

ProgramFiles::ProgramFiles(std::string programDir, std::string programName, std::string configDir)
    : programDir_(std::move(programDir)), configDir_(std::move(configDir))
{
    if (configDir_.empty())
        configDir_ = platform::ini::UserConfigHome() + "/" + programName;
    canWrite = [](const std::string& p) { return ::access(p.c_str(), W_OK) == 0; };
}

std::string ProgramFiles::readPath(const std::string& relative) const
{
    const std::string user = configDir_ + "/" + relative;
    std::error_code ec;
    if (fs::is_regular_file(user, ec))
        return user;
    return programDir_ + "/" + relative;
}

std::string ProgramFiles::writePath(const std::string& relative) const
{
    const std::string user = configDir_ + "/" + relative;
    std::error_code ec;
    if (fs::is_regular_file(user, ec))
        return user;
    const fs::path own = fs::path(programDir_) / relative;
    // Files are replaced through a temporary file beside them: a writable
    // file in a folder that takes no new file cannot be written.
    const bool ownWritable =
        canWrite(own.parent_path().string()) && (!fs::exists(own, ec) || canWrite(own.string()));
    if (ownWritable)
        return own.string();
    fs::create_directories(fs::path(user).parent_path(), ec);
    if (ec)
        return {};
    if (fs::exists(own, ec))
        fs::copy_file(own, user, fs::copy_options::skip_existing, ec);
    // With no program file to copy, ec is clear and the user path is returned although nothing is
    // there yet; creating it is left to the caller's write.
    return ec ? std::string() : user;
}

} // namespace korvane
