/*
 * Reads and writes single keys of three ini files, asking ProgramFiles for the path on every
 * access, and reports failures on stderr and through the callbacks. LoadLanguageFile has to run
 * before texts are translated: it sets available_ and current_, and until then GetUiText gives an
 * empty text and TextOr the built-in one. Writes go through writeKey, which tells only the first
 * failure. The free functions near the end forward to the one installed UiSettings.
 */
#include "UiSettings.h"

#include "platform/files/AtomicFile.h"

#include <cstdio>

#include "ini/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace korvane {

using platform::ini::IniFile;

namespace {

std::string key(const char* prefix, int n) { return prefix + std::to_string(n); }

// A value as a 260-character buffer returns it.
std::string bounded(const std::optional<std::string>& v)
{
    if (!v)
        return {};
    // One of the 260 characters is the end mark, so at most 259 UTF-16 units stay: a value of 300
    // ASCII letters loses its last 41.
    return std::string(platform::ini::utf16Prefix(*v, ProfileBufferChars - 1));
}

// One loaded snapshot of the translation file, so that counting the languages and comparing up to
// 1000 names needs a single load and sees one state of the file.
struct Translation {
    IniFile doc;
    std::string get(std::string_view section, const std::string& k) const { return bounded(doc.value(section, k)); }
    // The cap works from above only. A negative LanguageCount passes through, and the loop in
    // currentIndex then makes no turn.
    int count() const { return std::min(LeadingNumber(get("LanguageSelection", "LanguageCount")), MaxLanguageCount); }
    // Indexes start at 0 but the keys at 1: i = 0 reads Language1.
    std::string name(int i) const { return get("LanguageSelection", key("Language", i + 1)); }
    int currentIndex() const
    {
        const std::string lang = get("Setting", "Language");
        const int n = count();
        // Names are compared byte for byte and the first of two equal ones wins; -1 means that the
        // stored language is not in the list.
        for (int i = 0; i < n; ++i)
            if (name(i) == lang)
                return i;
        return -1;
    }
};

// A file that cannot be loaded becomes an empty one, whose count is 0 and whose currentIndex is
// -1; LoadLanguageFile takes that as having no translations.
Translation loadTranslation(const std::string& path)
{
    auto doc = IniFile::load(path);
    return {doc ? std::move(*doc) : IniFile{}};
}

// Not owned: InstallSettings keeps the bare pointer, so the instance has to outlive the last use
// of Settings().
UiSettings* installed = nullptr;

} // namespace

UiSettings::UiSettings(ProgramFiles files) : files_(std::move(files)) {}

std::string UiSettings::ReadSetting(int n) const
{
    std::string out;
    platform::ini::GetPrivateProfileString(SettingsSection, key("IDD_", n).c_str(), "", out, ProfileBufferChars,
                                           files_.readPath(SettingsFile));
    return out;
}

int UiSettings::writeKey(const std::string& relative, const char* section, const char* k,
                         const std::string& value) const
{
    // An empty path means that no place could be prepared. writePath gives no error code, so
    // EACCES is reported in its stead.
    const std::string path = files_.writePath(relative);
    const int error =
        path.empty() ? EACCES : platform::ini::WritePrivateProfileString(section, k, value.c_str(), path);
    if (error && !told_) {
        // Set before the callback runs, so a write that fails inside onSaveFailed does not call it
        // again. The flag is shared by the three files and mutable because the writers are const.
        told_ = true;
        const std::string where = path.empty() ? files_.configDir() + "/" + relative : path;
        std::fprintf(stderr, "Korvane: the settings cannot be saved to %s (%s)\n", where.c_str(),
                     platform::SystemErrorText(error).c_str());
        if (onSaveFailed)
            onSaveFailed(where, error);
    }
    return error;
}

int UiSettings::WriteSetting(const std::string& value, int n) const
{
    return writeKey(SettingsFile, SettingsSection, key("IDD_", n).c_str(), value);
}

void UiSettings::LoadLanguageFile()
{
    translationPath_ = files_.readPath(TranslationFile);
    // The files read at start that are there but not read (a FIFO, a device,
    // one beyond the cap) would silently leave built-in texts and default
    // settings: each is said once, naming it.
    refusedPath_ = refusedFile(TranslationFile);
    // These two results are dropped: the calls are made for the message alone, and only the
    // translation file's refusal is kept for TranslationRefused.
    refusedFile(SettingsFile);
    refusedFile(ConfigFile);
    // GetCurrentLanguageIndex answers -1 while this flag is false, so it goes up before the
    // question and comes down again when the stored language is not in the list.
    available_ = true;
    if (GetCurrentLanguageIndex() < 0) {
        available_ = false;
        current_.clear();
        return;
    }
    current_ = translationValue("Setting", "Language");
}

std::string UiSettings::refusedFile(const std::string& relative)
{
    // The user's copy counts too: readPath passes over one that is no regular file.
    // When that copy is the one read, it is checked once.
    const std::string user = files_.configDir() + "/" + relative;
    const std::string read = files_.readPath(relative);
    for (const std::string& path : read == user ? std::vector{user} : std::vector{user, read}) {
        if (!platform::StampOf(path).exists)
            continue;
        // The bytes are thrown away; the read only finds out whether the file can be read within
        // the cap of IniFile.
        std::string bytes;
        const platform::ReadStatus st = platform::ReadFileCapped(path, IniFile::kMaxFileBytes, bytes);
        if (st == platform::ReadStatus::Ok)
            continue;
        // insert reports whether the path is new to the set, so a later LoadLanguageFile stays
        // quiet about the same file yet still gets its path back.
        if (toldRefused_.insert(path).second) {
            std::fprintf(stderr, "Korvane: %s %s and is not read\n", path.c_str(),
                         platform::ReadStatusText(st, IniFile::kMaxFileBytes).c_str());
            if (onReadRefused)
                onReadRefused(path, st);
        }
        return path;
    }
    return {};
}

std::string UiSettings::translationValue(const char* section, const std::string& k) const
{
    // The path is asked for again instead of taken from translationPath_: SetCurrentLanguage may
    // have made a user copy since the load, and that copy is then the one to read.
    std::string out;
    platform::ini::GetPrivateProfileString(section, k.c_str(), "", out, ProfileBufferChars,
                                           files_.readPath(TranslationFile));
    return out;
}

std::string UiSettings::GetUiText(int n) const
{
    if (!available_)
        return {};
    // A language's name is also the name of its section: with current_ "X", GetUiText(7) reads
    // IDS_7 under [X].
    return translationValue(current_.c_str(), key("IDS_", n));
}

std::string UiSettings::TextOr(int n, std::string_view builtIn) const
{
    // The choice rests on available_ alone. With translations loaded, a key that is absent gives
    // an empty text, not builtIn.
    return available_ ? GetUiText(n) : std::string(builtIn);
}

int UiSettings::GetLanguageCount() const
{
    if (!available_)
        return -1;
    return loadTranslation(files_.readPath(TranslationFile)).count();
}

std::string UiSettings::GetLanguageName(int i) const
{
    // The upper bound keeps i + 1 below INT_MAX, so the key number cannot overflow.
    if (!available_ || i < 0 || i >= INT_MAX - 1)
        return {};
    return translationValue("LanguageSelection", key("Language", i + 1));
}

std::string UiSettings::GetDefaultLanguage() const
{
    return available_ ? translationValue("Setting", "Def_Language") : std::string();
}

std::string UiSettings::GetForcedLanguage() const
{
    return available_ ? translationValue("Setting", "Force_Language") : std::string();
}

int UiSettings::GetCurrentLanguageIndex() const
{
    if (!available_)
        return -1;
    return loadTranslation(files_.readPath(TranslationFile)).currentIndex();
}

int UiSettings::SetCurrentLanguage(int i)
{
    if (!available_)
        return -1;
    // Changed before the write and kept when the write fails, so the texts switch for this run
    // even if the choice could not be stored.
    current_ = GetLanguageName(i);
    return writeKey(TranslationFile, "Setting", "Language", current_);
}

void UiSettings::SpeakLanguage(int i)
{
    const std::string name = GetLanguageName(i);
    // An index without a name leaves the current language as it is.
    if (!name.empty())
        current_ = name;
}

std::string UiSettings::ReadConfig(const char* k) const
{
    std::string out;
    platform::ini::GetPrivateProfileString("Config_RuRavir", k, "", out, ProfileBufferChars, files_.readPath(ConfigFile));
    return out;
}

int UiSettings::WriteConfig(const char* k, const std::string& value) const
{
    return writeKey(ConfigFile, "Config_RuRavir", k, value);
}

UiSettings& Settings()
{
    // The fallback serves only until InstallSettings is called with an instance; a language loaded
    // into it does not carry over.
    if (!installed) {
        // A program that forgot to install one still gets the built-in texts.
        static UiSettings fallback(ProgramFiles(".", "Korvane"));
        return fallback;
    }
    return *installed;
}

void InstallSettings(UiSettings* s) { installed = s; }

std::string ReadSetting(int n) { return Settings().ReadSetting(n); }
int WriteSetting(const std::string& value, int n) { return Settings().WriteSetting(value, n); }
void LoadLanguageFile() { Settings().LoadLanguageFile(); }
bool TranslationsAvailable() { return Settings().TranslationsAvailable(); }
bool TranslationRefused() { return Settings().TranslationRefused(); }
std::string GetUiText(int n) { return Settings().GetUiText(n); }
std::string TextOr(int n, std::string_view builtIn) { return Settings().TextOr(n, builtIn); }
int GetLanguageCount() { return Settings().GetLanguageCount(); }
std::string GetLanguageName(int i) { return Settings().GetLanguageName(i); }
std::string GetDefaultLanguage() { return Settings().GetDefaultLanguage(); }
std::string GetForcedLanguage() { return Settings().GetForcedLanguage(); }
int GetCurrentLanguageIndex() { return Settings().GetCurrentLanguageIndex(); }
int SetCurrentLanguage(int i) { return Settings().SetCurrentLanguage(i); }

size_t CharCount(std::string_view utf8) { return platform::ini::utf16Length(utf8); }

int LeadingNumber(std::string_view v)
{
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    long long n = 0;
    // Clamping after each digit keeps n * 10 + 9 far inside long long, however many digits follow.
    // "-12ab" gives -12, "4294967296" gives 2147483647, and "x5" gives 0.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = std::min<long long>(n * 10 + (v[i] - '0'), INT_MAX);
    return int(negative ? -n : n);
}

bool ContainsOne(std::string_view value) { return value.find('1') != std::string_view::npos; }

CustomerVariant ParseCustomerVariant(std::string_view value)
{
    if (CharCount(value) < 3)
        return CustomerVariant::None;
    std::string lower(value);
    // Only A to Z are changed, by hand, so neither the locale nor the bytes of other UTF-8
    // characters play a part.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // "customer" begins the other three words, so it has to stay last: tried first, it would turn
    // "CustomerXQ" into Customer instead of XQ.
    const std::pair<const char*, CustomerVariant> words[] = {{"customerxq", CustomerVariant::XQ},
                                                             {"customercal", CustomerVariant::Cal},
                                                             {"customerwb", CustomerVariant::WB},
                                                             {"customer", CustomerVariant::Customer}};
    for (const auto& [word, variant] : words)
        if (lower.find(word) != std::string::npos)
            return variant;
    return CustomerVariant::None;
}

int CalibrationMarginDivisor(std::string_view value, int def)
{
    // A single character is too short even when its number would fit: "7" gives def, while "07"
    // gives 7.
    if (CharCount(value) < 2)
        return def;
    const int n = LeadingNumber(value);
    return n >= 3 && n <= 2048 ? n : def;
}

} // namespace korvane
