// A new folder of the test's own under the temporary folder (mkdtemp,
// 0700). A fixed name under a shared /tmp may already be another account's
// folder, or a link it placed, which the test would then fill or follow.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tf_test {

// `prefix` starts the folder's name; six random characters end it.
inline std::filesystem::path OwnTempFolder(const std::string& prefix)
{
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(t.data()))
        throw std::filesystem::filesystem_error("mkdtemp", t, std::error_code(errno, std::generic_category()));
    return t;
}

} // namespace tf_test
