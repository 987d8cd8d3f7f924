/*
 * Reads, edits and writes INI files, and offers calls shaped like the Windows private-profile API
 * on top. A file is held as a list of text lines without their line ends, UTF-8 unless a file
 * without a byte order mark held other bytes. Lookups parse those lines afresh each time, so edits
 * leave comments, blank lines and unknown lines in place. Reads go through a process-wide cache of
 * immutable files checked by file stamp, while writes load the file anew, change the lines and
 * save the whole file. Buffer sizes and returned lengths count UTF-16 units, though the text
 * handed out is UTF-8.
 */
#include "IniFile.h"

#include "files/AtomicFile.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ini {

using platform::FileStamp;
using platform::ReadFileCapped;
using platform::ReadStatus;
using platform::StampOf;

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes give U+FFFD and consume one byte.
char32_t nextCodePoint(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<uint8_t>(s[i]);
    // The bounds check comes first, so a sequence cut off by the end of the text fails here and no
    // byte past the end is read.
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
    auto c = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Starting at 0xC2 keeps out 0xC0 and 0xC1, which could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        char32_t cp = (char32_t(b0 & 0x1F) << 6) | c(1);
        i += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        char32_t cp = (char32_t(b0 & 0x0F) << 12) | (c(1) << 6) | c(2);
        // Refuses overlong forms and surrogates: E0 80 80 would decode to 0, which is below 0x800,
        // so it drops to the U+FFFD path.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            i += 3;
            return cp;
        }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        char32_t cp = (char32_t(b0 & 0x07) << 18) | (c(1) << 12) | (c(2) << 6) | c(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            i += 4;
            return cp;
        }
    }
    // One byte is used up even on failure, so the loops that call this move forward on every pass.
    ++i;
    return 0xFFFD;
}

// Expects a code point that is no surrogate; utf16leToUtf8 replaces lone ones before calling.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A carriage return is not blank here; parse takes the one before a line feed off.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only ASCII letters, whatever the locale; bytes of non-ASCII characters must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// "[name]" → name; nullopt for other lines.
std::optional<std::string_view> sectionName(std::string_view line)
{
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    // The first closing bracket ends the name and the rest of the line is ignored. Without one the
    // line is no header, and keyLine refuses it too because of its leading bracket.
    const size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key, value;
};

// The views point into `line`, so the result must not outlive that text or a change to it.
std::optional<KeyLine> keyLine(std::string_view line)
{
    const auto t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    // Only the first equals sign splits: "a=b=c" gives key "a" and value "b=c".
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// Takes off one matching outer pair at most. The size check keeps a value that is a single quote
// character from counting as its own closing quote.
std::string_view stripQuotes(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

std::string utf16leToUtf8(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Whole units only: an odd last byte is dropped.
    const size_t n = bytes.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        char32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600. The extra ++i skips the low half.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            const char32_t lo = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD, since UTF-8 has no valid form for it.
        if (u >= 0xD800 && u < 0xE000)
            u = 0xFFFD;
        appendUtf8(out, u);
    }
    return out;
}

void appendUtf16le(std::vector<uint8_t>& out, std::string_view utf8)
{
    auto put = [&](char32_t u) {
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, i);
        // The reverse of the pairing in utf16leToUtf8: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
}

// Counts what appendUtf16le would write, an invalid byte counting as one unit because it decodes
// to U+FFFD.
size_t utf16Length(std::string_view utf8)
{
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();)
        units += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
    return units;
}

// Stops before a character that does not fit whole, so a surrogate pair is never split: "a"
// followed by U+1F600 cut to 2 units leaves just "a". The result is a view into `utf8`.
std::string_view utf16Prefix(std::string_view utf8, size_t units)
{
    size_t i = 0, used = 0;
    while (i < utf8.size()) {
        size_t next = i;
        const size_t w = nextCodePoint(utf8, next) >= 0x10000 ? 2 : 1;
        if (used + w > units)
            break;
        used += w;
        i = next;
    }
    return utf8.substr(0, i);
}

IniFile IniFile::parse(std::span<const uint8_t> bytes)
{
    IniFile f;
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        f.encoding_ = Encoding::Utf16Le;
        text = utf16leToUtf8(bytes.subspan(2));
    } else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        f.encoding_ = Encoding::Utf8Bom;
        text.assign(bytes.begin() + 3, bytes.end());
    } else {
        text.assign(bytes.begin(), bytes.end());
    }
    // The first line break sets the style for the whole file; serialize writes every line with it,
    // so mixed line ends become uniform on save.
    const size_t firstBreak = text.find('\n');
    if (firstBreak != std::string::npos)
        f.crlf_ = firstBreak > 0 && text[firstBreak - 1] == '\r';
    size_t start = 0;
    // A final line break adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and an empty
    // one. A last line without a break is kept, and serialize gives it one.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        f.lines_.push_back(std::move(line));
        start = end + 1;
    }
    return f;
}

// A missing file is not a failure: it gives an empty IniFile with `*exists` false, so a first
// write can start from it. Other failures give nullopt, with errno telling why.
std::optional<IniFile> IniFile::load(const std::string& path, bool* exists)
{
    if (exists)
        *exists = false;
    std::string bytes;
    switch (ReadFileCapped(path, kMaxFileBytes, bytes)) {
    case ReadStatus::Ok:
        break;
    case ReadStatus::OpenFailed:
        return errno == ENOENT || errno == ENOTDIR ? std::optional<IniFile>(IniFile{}) : std::nullopt;
    case ReadStatus::TooLarge:
        errno = EFBIG;
        return std::nullopt;
    case ReadStatus::NotRegular: {
        struct stat st {};
        // The stat only picks the error code, to tell a folder from other things that are not
        // regular files.
        errno = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    case ReadStatus::Refused:
        errno = EACCES;
        return std::nullopt;
    case ReadStatus::ReadFailed:
        return std::nullopt;
    }
    if (exists)
        *exists = true;
    return parse(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> IniFile::serialize() const
{
    std::string text;
    for (const auto& l : lines_) {
        text += l;
        text += crlf_ ? "\r\n" : "\n";
    }
    std::vector<uint8_t> out;
    switch (encoding_) {
    case Encoding::Utf16Le:
        // An upper bound: no UTF-8 sequence yields more UTF-16 units than it has bytes.
        out.reserve(2 + 2 * text.size());
        out.push_back(0xFF);
        out.push_back(0xFE);
        appendUtf16le(out, text);
        break;
    case Encoding::Utf8Bom:
        out.resize(3 + text.size());
        out[0] = 0xEF;
        out[1] = 0xBB;
        out[2] = 0xBF;
        std::copy(text.begin(), text.end(), out.begin() + 3);
        break;
    case Encoding::Utf8:
        out.assign(text.begin(), text.end());
        break;
    }
    return out;
}

namespace {

// Null counts as having no break, because a null key or value is a valid request to
// WritePrivateProfileString.
bool hasLineBreak(const char* s)
{
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

} // namespace

int IniFile::save(const std::string& path) const
{
    return platform::WriteFileAtomic(path, serialize());
}

// The first matching header wins; a later section of the same name is listed by sections() but not
// reached by lookups.
std::optional<size_t> IniFile::findSection(std::string_view section) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = sectionName(lines_[i]);
        if (name && equalsNoCase(*name, trim(section)))
            return i;
    }
    return std::nullopt;
}

// One past the section's last line: the index of the next header, or the line count for the last
// section. Comments and blank lines before the next header thus belong to this section.
size_t IniFile::sectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < lines_.size() && !sectionName(lines_[i]))
        ++i;
    return i;
}

// With duplicate keys the first line is the one read, replaced or removed.
std::optional<size_t> IniFile::findKey(size_t header, std::string_view key) const
{
    const size_t end = sectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        auto kl = keyLine(lines_[i]);
        if (kl && equalsNoCase(kl->key, trim(key)))
            return i;
    }
    return std::nullopt;
}

// Keeps surrounding quotes, which value() strips. The text is copied out, so it stays valid when
// the lines change later.
std::optional<std::string> IniFile::rawValue(std::string_view section, std::string_view key) const
{
    const auto h = findSection(section);
    if (!h)
        return std::nullopt;
    const auto k = findKey(*h, key);
    if (!k)
        return std::nullopt;
    return std::string(keyLine(lines_[*k])->value);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    auto raw = rawValue(section, key);
    if (raw)
        *raw = std::string(stripQuotes(*raw));
    return raw;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section).has_value(); }

std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (auto name = sectionName(l))
            out.emplace_back(*name);
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const
{
    std::vector<std::string> out;
    const auto h = findSection(section);
    if (!h)
        return out;
    const size_t end = sectionEnd(*h);
    for (size_t i = *h + 1; i < end; ++i)
        if (auto kl = keyLine(lines_[i]))
            out.emplace_back(kl->key);
    return out;
}

void IniFile::setValue(std::string_view sectionIn, std::string_view keyIn, std::string_view valueIn)
{
    // One line per key: a line break would inject lines of its own.
    auto oneLine = [](std::string_view v) {
        std::string out(v);
        std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
        return out;
    };
    // These strings own the cleaned text that the trimmed views below point into, so they must
    // live until the end of the method.
    const std::string sectionText = oneLine(sectionIn), keyText = oneLine(keyIn), value = oneLine(valueIn);
    const std::string_view section = trim(sectionText), key = trim(keyText);
    auto h = findSection(section);
    if (!h) {
        // Sets a new section off with one blank line, unless the file is empty or already ends in
        // one.
        if (!lines_.empty() && !trim(lines_.back()).empty())
            lines_.emplace_back();
        lines_.push_back(std::string("[").append(section).append("]"));
        h = lines_.size() - 1;
    }
    if (const auto k = findKey(*h, key)) {
        // The key keeps the spelling it has in the file, but indentation and blanks around the
        // equals sign go.
        lines_[*k] = std::string(keyLine(lines_[*k])->key) + "=" + std::string(value);
        return;
    }
    // After the section's last non-blank line, so blank separators stay last.
    size_t at = sectionEnd(*h);
    // With the header at 0, a key at 1, a blank at 2 and the next header at 3, `at` goes from 3 to
    // 2 and the new key lands before the blank. The bound keeps it below the header.
    while (at > *h + 1 && trim(lines_[at - 1]).empty())
        --at;
    lines_.insert(lines_.begin() + ptrdiff_t(at), std::string(key) + "=" + std::string(value));
}

void IniFile::removeKey(std::string_view section, std::string_view key)
{
    const auto h = findSection(section);
    if (!h)
        return;
    if (const auto k = findKey(*h, key))
        lines_.erase(lines_.begin() + ptrdiff_t(*k));
}

void IniFile::removeSection(std::string_view section)
{
    const auto h = findSection(section);
    if (!h)
        return;
    // Comments and blank lines up to the next header go along with the keys.
    lines_.erase(lines_.begin() + ptrdiff_t(*h), lines_.begin() + ptrdiff_t(sectionEnd(*h)));
}

namespace {

// `size` includes room for a terminator that is counted but not stored: "abcdef" with size 5 gives
// "abcd" and returns 4.
size_t copyText(std::string_view text, std::string& out, size_t size)
{
    if (size == 0) {
        out.clear();
        return 0;
    }
    out = utf16Prefix(text, size - 1);
    return utf16Length(out);
}

size_t copyList(const std::vector<std::string>& names, std::string& out, size_t size)
{
    out.clear();
    // Too small for the two closing zeros, so no name is copied.
    if (size < 2) {
        if (size == 1)
            out.push_back('\0');
        return 0;
    }
    size_t used = 0;
    for (const auto& n : names) {
        const size_t len = utf16Length(n);
        if (used + len + 1 > size - 1) {
            // Truncated list: what fits, then the two closing zeros.
            const auto part = utf16Prefix(n, size - 2 - used);
            out += part;
            out.push_back('\0');
            out.push_back('\0');
            return size - 2;
        }
        out += n;
        out.push_back('\0');
        used += len + 1;
    }
    // The second closing zero ends the list and is not counted: "ab" and "cd" with size 8 store
    // seven characters and return 6.
    out.push_back('\0');
    return used;
}

} // namespace

// Callers share one immutable file and may keep it after the cache has moved on to a newer one.
// Null means the file could not be loaded; a missing file comes back as an empty one.
std::shared_ptr<const IniFile> LoadCached(const std::string& path)
{
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const IniFile> file;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;
    // Taken before loading and compared again afterwards: if the file changed in between, the
    // result is still returned but not cached, as it may not belong to either stamp.
    const FileStamp stamp = StampOf(path);
    {
        std::lock_guard lock(mutex);
        const auto it = cache.find(path);
        if (it != cache.end() && it->second.stamp == stamp)
            return it->second.file;
    }
    // Loaded without holding the lock, so a slow file does not block readers of others; two
    // threads may load the same file at once.
    auto loaded = IniFile::load(path);
    std::shared_ptr<const IniFile> file = loaded ? std::make_shared<const IniFile>(std::move(*loaded)) : nullptr;
    std::lock_guard lock(mutex);
    if (file && stamp == StampOf(path))
        cache[path] = Entry{stamp, file};
    else
        cache.erase(path);
    return file;
}

size_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                               std::string& out, size_t size, const std::string& path)
{
    const auto file = LoadCached(path);
    // A null section asks for all section names, a null key for the keys of one section. A file
    // that could not be loaded falls through to the default instead.
    if (file && !section)
        return copyList(file->sections(), out, size);
    if (file && !key)
        return copyList(file->keys(section), out, size);
    if (file && section && key)
        if (auto v = file->value(section, key))
            return copyText(*v, out, size);
    // A null default counts as empty text; trailing blanks are dropped, leading ones kept.
    std::string_view d = def ? def : "";
    while (!d.empty() && isBlank(d.back()))
        d.remove_suffix(1);
    return copyText(d, out, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& path)
{
    if (!section || !key)
        return def;
    const auto file = LoadCached(path);
    if (!file)
        return def;
    // Quotes are already stripped here, so a quoted "42" reads as 42. A value that is there but
    // has no leading digits gives 0, not `def`.
    const auto v = file->value(section, key);
    if (!v)
        return def;
    // Leading decimal number, saturated so that long digit runs stay defined.
    std::string_view s = *v;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        // The cap keeps n * 10 far inside the range of long long however many digits follow.
        n = std::min<long long>(n * 10 + (c - '0'), 1LL << 32);
    }
    if (negative)
        n = -n;
    // Goes through 32 unsigned bits, so 4294967295 comes back as -1, and -5 stays -5.
    return int(static_cast<uint32_t>(n));
}

int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const std::string& path)
{
    // Line breaks are refused before setValue, which would otherwise drop them silently and store
    // a different text.
    if (!section || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return EINVAL;
    bool exists = false;
    // Reads the disk directly, since files from LoadCached are shared and const.
    auto file = IniFile::load(path, &exists);
    // A file that exists but cannot be read ends the call here; going on would replace its
    // contents with just the new key.
    if (!file)
        return errno ? errno : EIO;
    if (!key)
        file->removeSection(section);
    else if (!value)
        file->removeKey(section, key);
    else
        file->setValue(section, key, value);
    // Removing something from a file that is not there succeeds without creating it.
    if (!exists && (!key || !value))
        return 0;
    return file->save(path);
}

} // namespace platform::ini
