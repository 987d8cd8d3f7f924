// The settings file, the translation file and Config.ini of the
// configuration program, read and written with private-profile semantics on
// every access, so external edits take effect at the next read. Texts are
// UTF-8.
#pragma once

#include "ProgramFiles.h"
#include "platform/files/AtomicFile.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr const char* SettingsFile = "Korvane_SwConfig.ini";
inline constexpr const char* SettingsSection = "SoftWareSetting";
inline constexpr const char* TranslationFile = "Resources/Touch_UI_Language.ini";
inline constexpr const char* ConfigFile = "Config.ini";
// Values are read into buffers of this many characters (259 plus the end).
inline constexpr size_t ProfileBufferChars = 260;
// A language list longer than this is not believed.
inline constexpr int MaxLanguageCount = 1000;

class UiSettings {
public:
    explicit UiSettings(ProgramFiles files);

    const ProgramFiles& files() const { return files_; }

    // "IDD_<n>" of section "SoftWareSetting"; empty when absent.
    std::string ReadSetting(int n) const;
    // 0, or the error code of the failed write.
    int WriteSetting(const std::string& value, int n) const;

    void LoadLanguageFile();
    bool TranslationsAvailable() const { return available_; }
    // A translation file was there but refused (no regular file, above the
    // cap, unreadable): LoadLanguageFile told it through onReadRefused.
    bool TranslationRefused() const { return !refusedPath_.empty(); }
    const std::string& CurrentLanguage() const { return current_; }
    const std::string& TranslationFilePath() const { return translationPath_; }
    // "IDS_<n>" of the current language; empty without translations.
    std::string GetUiText(int n) const;
    // The translated text with translations, else the built-in one.
    std::string TextOr(int n, std::string_view builtIn) const;
    int GetLanguageCount() const;
    std::string GetLanguageName(int i) const;
    std::string GetDefaultLanguage() const;
    std::string GetForcedLanguage() const;
    int GetCurrentLanguageIndex() const;
    // 0, the error code of the failed write, or -1 without translations.
    int SetCurrentLanguage(int i);
    // Texts in language i until the file is loaded again; nothing is written.
    void SpeakLanguage(int i);

    // Config.ini, section "Config_RuRavir".
    std::string ReadConfig(const char* key) const;
    int WriteConfig(const char* key, const std::string& value) const;

    // Called once, at the first write that fails, with the file that could
    // not be written (or the per-user copy that could not be made) and the
    // errno; later failures are not told again.
    std::function<void(const std::string& path, int error)> onSaveFailed;
    // Called once per file, when LoadLanguageFile finds a file read at start
    // (translations, settings, Config.ini) there but not readable as one,
    // with that file and why.
    std::function<void(const std::string& path, platform::ReadStatus why)> onReadRefused;

private:
    std::string translationValue(const char* section, const std::string& key) const;
    // The copy of `relative` that is there but refused (told once), or empty.
    std::string refusedFile(const std::string& relative);
    // Writes one key of `relative` where ProgramFiles says, telling a failure once.
    int writeKey(const std::string& relative, const char* section, const char* key, const std::string& value) const;

    ProgramFiles files_;
    std::string translationPath_, current_, refusedPath_;
    bool available_ = false;
    mutable bool told_ = false;
    std::set<std::string> toldRefused_;
};

// The program's one instance, used by every dialog under the names the
// dialogs know. Install before the first use.
UiSettings& Settings();
void InstallSettings(UiSettings* s);

std::string ReadSetting(int n);
int WriteSetting(const std::string& value, int n);
void LoadLanguageFile();
bool TranslationsAvailable();
bool TranslationRefused();
std::string GetUiText(int n);
std::string TextOr(int n, std::string_view builtIn);
int GetLanguageCount();
std::string GetLanguageName(int i);
std::string GetDefaultLanguage();
std::string GetForcedLanguage();
int GetCurrentLanguageIndex();
int SetCurrentLanguage(int i);

// How the readers interpret setting values.
enum class CustomerVariant { None, XQ, Cal, WB, Customer };
// IDD_1080: at least 3 characters, then the first of the words found
// anywhere in the value, without regard to case.
CustomerVariant ParseCustomerVariant(std::string_view value);
// IDD_9024: used when it has at least 2 characters and its leading number
// lies in 3..2048; otherwise def.
int CalibrationMarginDivisor(std::string_view value, int def);
// IDD_8010, IDD_8011: the value contains the character "1".
bool ContainsOne(std::string_view value);
// The leading decimal number, 0 when there is none (atoi).
int LeadingNumber(std::string_view value);
// Characters as Windows counts them (UTF-16 units).
size_t CharCount(std::string_view utf8);

} // namespace korvane
