/*
 * Keeps named values under key paths in an INI file, with one section for each key. Nothing is
 * cached: a query loads the file afresh, and a change loads it, edits that copy and saves it back.
 * Dwords travel as text through the string calls. createKey must come before the setters, which
 * refuse a key that has no section.
 */
#include "Registry.h"

#include "ini/ConfigHome.h"
#include "ini/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace platform::registry {

namespace {
constexpr const char* DwordPrefix = "dword:";

void ensureParent(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    const std::string dir = path.substr(0, slash);
    ensureParent(dir);
    ::mkdir(dir.c_str(), 0700);
}
} // namespace

Registry::Registry(std::string path) : path_(std::move(path)) {}

std::string Registry::defaultPath()
{
    return ini::UserConfigHome() + "/touchframe/registry.ini";
}

bool Registry::keyExists(const std::string& key) const
{
    const auto f = ini::IniFile::load(path_);
    return f && f->hasSection(key);
}

int Registry::createKey(const std::string& key)
{
    bool exists = false;
    auto f = ini::IniFile::load(path_, &exists);
    if (!f)
        return EIO;
    if (f->hasSection(key))
        return 0;
    // A key without values still needs its section line.
    f->setValue(key, "@", "");
    f->removeKey(key, "@");
    ensureParent(path_);
    return f->save(path_);
}

std::optional<std::string> Registry::queryString(const std::string& key, const std::string& name) const
{
    const auto f = ini::IniFile::load(path_);
    if (!f)
        return std::nullopt;
    return f->value(key, name);
}

std::optional<uint32_t> Registry::queryDword(const std::string& key, const std::string& name) const
{
    const auto v = queryString(key, name);
    // Six prefix characters and eight hex digits make 14: setDword stores 255 as dword:000000ff,
    // and parsing from offset 6 gives 255 back.
    if (!v || v->rfind(DwordPrefix, 0) != 0 || v->size() != 14)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v->c_str() + 6, &end, 16);
    if (*end)
        return std::nullopt;
    return uint32_t(n);
}

int Registry::setString(const std::string& key, const std::string& name, const std::string& value)
{
    auto f = ini::IniFile::load(path_);
    if (!f)
        return EIO;
    if (!f->hasSection(key))
        return ENOENT;
    f->setValue(key, name, value);
    return f->save(path_);
}

int Registry::setDword(const std::string& key, const std::string& name, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%s%08x", DwordPrefix, value);
    return setString(key, name, text);
}

} // namespace platform::registry
