// The per-user registry stand-in: one INI file that maps key paths (the
// section, e.g. "HKEY_CURRENT_USER\SOFTWARE\Vendor\App") to named values.
// A key exists when its section exists; values are "dword:%08x" or text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::registry {

class Registry {
public:
    // The file is $XDG_CONFIG_HOME/touchframe/registry.ini unless given.
    explicit Registry(std::string path = defaultPath());
    static std::string defaultPath();

    bool keyExists(const std::string& key) const;
    // 0 or errno. Creates the key (RegCreateKey).
    int createKey(const std::string& key);
    std::optional<uint32_t> queryDword(const std::string& key, const std::string& name) const;
    std::optional<std::string> queryString(const std::string& key, const std::string& name) const;
    // 0, ENOENT when the key does not exist (nothing is created), or errno.
    int setDword(const std::string& key, const std::string& name, uint32_t value);
    int setString(const std::string& key, const std::string& name, const std::string& value);

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace platform::registry
