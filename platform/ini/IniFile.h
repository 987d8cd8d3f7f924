// INI files with the semantics of the Windows private-profile functions:
// sections and keys compare without regard to ASCII case, the first
// occurrence wins, values are trimmed and lose one pair of enclosing quotes,
// and a file is written back in its own encoding (UTF-8, UTF-8 with BOM or
// UTF-16LE with BOM) and line-break style. Texts are UTF-8 in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

class IniFile {
public:
    IniFile() = default;
    // Never fails: anything that is not a section or a key line is kept as
    // it stands and ignored by lookups.
    static IniFile parse(std::span<const uint8_t> bytes);
    // Settings and language files; a larger one is refused.
    static constexpr size_t kMaxFileBytes = 4u << 20;
    // Missing file: an empty document, *exists false. Unreadable file, one
    // that is no regular file or above kMaxFileBytes: nullopt.
    static std::optional<IniFile> load(const std::string& path, bool* exists = nullptr);

    std::vector<uint8_t> serialize() const;
    // 0, or the errno of the failed step; the old file stays intact on failure.
    // Written to a temporary file beside it, renamed into place and the
    // folder synced; temporary files a killed writer left are removed.
    int save(const std::string& path) const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The value as it stands in the file, trimmed but with its quotes (for
    // formats where a quoted value differs from an unquoted one).
    std::optional<std::string> rawValue(std::string_view section, std::string_view key) const;
    bool hasSection(std::string_view section) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    // Line breaks in the section, key or value are dropped.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    void removeKey(std::string_view section, std::string_view key);
    void removeSection(std::string_view section);

    Encoding encoding() const { return encoding_; }
    void setEncoding(Encoding e) { encoding_ = e; }

private:
    std::optional<size_t> findSection(std::string_view section) const;
    size_t sectionEnd(size_t header) const;
    std::optional<size_t> findKey(size_t header, std::string_view key) const;

    std::vector<std::string> lines_;
    Encoding encoding_ = Encoding::Utf8;
    bool crlf_ = true;
};

// Profile functions: a file is read once and again only when its size,
// times or inode changed (external edits take effect at the next call), and
// written atomically.

// The parsed file as the profile functions see it; null when unreadable.
std::shared_ptr<const IniFile> LoadCached(const std::string& path);

// Like GetPrivateProfileString with a buffer of `size` UTF-16 units: copies
// at most size - 1 units of the value (or of the default, trailing blanks
// removed) into out and returns the number of units copied. A null key lists
// the section's keys, a null section the section names, each ended by '\0'
// and the list by a second '\0'; a list that does not fit returns size - 2.
size_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                               std::string& out, size_t size, const std::string& path);
// The leading decimal number of the value (0 when there is none); def when
// the key is absent.
int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& path);
// Writes a key, creating file and section as needed; a null value removes
// the key, a null key the whole section. 0, or the errno of the failure;
// EINVAL, with the file untouched, for a line break in any of the texts.
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const std::string& path);

// Encoding helpers shared with other readers of Windows text files.
std::string utf16leToUtf8(std::span<const uint8_t> bytes);
void appendUtf16le(std::vector<uint8_t>& out, std::string_view utf8);
// Number of UTF-16 units the UTF-8 text takes.
size_t utf16Length(std::string_view utf8);
// The longest prefix of at most `units` UTF-16 units, cut at a character.
std::string_view utf16Prefix(std::string_view utf8, size_t units);

} // namespace platform::ini
