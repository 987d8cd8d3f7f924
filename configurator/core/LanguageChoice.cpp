/*
 * Picks the interface language by rank: the forced one, then the system's, then the translation
 * file's default. WantedUiLanguage makes that decision without changing anything; ChooseUiLanguage
 * writes it to the settings and SpeakChosenLanguage only passes it on for the texts. System ids
 * become languages through kNames, and locale names become ids through kLocales.
 */
#include "LanguageChoice.h"

#include <string>

namespace korvane {

namespace {

struct LocaleId {
    const char* name;
    uint16_t id;
};

constexpr LocaleId kLocales[] = {
    {"zh", 0x0004},    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809},
    {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009}, {"en_SG", 0x4809},
    {"tr", 0x001F},    {"tr_TR", 0x041F}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"ja_JP", 0x0411},
    {"ja", 0x0011},    {"ko_KR", 0x0412}, {"ko", 0x0012},    {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"ru_RU", 0x0419}, {"be_BY", 0x0423}, {"uk_UA", 0x0422},
};

struct IdName {
    uint16_t id;
    const char* name;
};

// The names have to equal those in the translation file byte for byte, since IndexOf compares them
// exactly; a corrected spelling here would stop the match.
constexpr IdName kNames[] = {
    {0x0004, "简体中文"},   {0x0804, "简体中文"},   {0x1004, "简体中文"},   {0x1404, "简体中文"},
    {0x0404, "繁體中文"},   {0x0C04, "繁體中文"},   {0x7C04, "繁體中文"},   {0x0409, "English"},
    {0x0809, "English"},    {0x0C09, "English"},    {0x1009, "English"},    {0x1409, "English"},
    {0x1809, "English"},    {0x1C09, "English"},    {0x2009, "English"},    {0x2409, "English"},
    {0x2809, "English"},    {0x2C09, "English"},    {0x3009, "English"},    {0x3409, "English"},
    {0x001F, "Turkce"},     {0x041F, "Turkce"},     {0x040A, "Inglés"},     {0x0C0A, "Inglés"},
    {0x0411, "日本語"},     {0x0412, "한국어"},     {0x0416, "português"},  {0x0816, "português"},
    {0x0419, "Английский"}, {0x0423, "Английский"}, {0x0422, "англійською"},
};

// The last listed language of that exact name, or -1.
int IndexOf(const UiSettings& s, const std::string& name)
{
    int found = -1;
    const int n = s.GetLanguageCount();
    for (int i = 0; i < n; ++i)
        if (s.GetLanguageName(i) == name)
            found = i;
    return found;
}

// Reports success only when the write succeeded and both the index and the name read back as
// expected. The name is taken beforehand so that there is something to compare with afterwards.
bool Switch(UiSettings& s, int index)
{
    const std::string wanted = s.GetLanguageName(index);
    return s.SetCurrentLanguage(index) == 0 && s.GetCurrentLanguageIndex() == index &&
           s.GetLanguageName(index) == wanted;
}

} // namespace

uint16_t LangIdFromLocaleName(std::string_view localeName)
{
    // Drops the encoding and modifier, then accepts hyphens as underscores: "zh-CN.UTF-8" becomes
    // "zh_CN" and gives 0x0804. Without "." or "@" cut is npos and substr keeps the whole name.
    // The comparison is case-sensitive.
    const auto cut = localeName.find_first_of(".@");
    std::string name(localeName.substr(0, cut));
    for (auto& c : name)
        if (c == '-')
            c = '_';
    for (const auto& l : kLocales)
        if (name == l.name)
            return l.id;
    return 0;
}

const char* LanguageNameForLangId(uint16_t langId)
{
    for (const auto& n : kNames)
        if (n.id == langId)
            return n.name;
    return nullptr;
}

int WantedUiLanguage(const UiSettings& s, uint16_t systemLangId)
{
    // A negative current index leads to -1 on every path below, so nothing is switched then.
    const int c = s.GetCurrentLanguageIndex();
    const int forced = IndexOf(s, s.GetForcedLanguage());
    // A listed forced language settles the matter even when it is already current; the system's
    // language is not consulted.
    if (forced >= 0)
        return c >= 0 && c != forced ? forced : -1;
    if (const char* name = LanguageNameForLangId(systemLangId)) {
        const int sys = IndexOf(s, name);
        // Likewise, a system language that is already current returns -1 here and does not fall
        // through to the default.
        if (sys >= 0 && c >= 0)
            return sys != c ? sys : -1;
    }
    const int d = IndexOf(s, s.GetDefaultLanguage());
    return c >= 0 && d >= 0 && d != c ? d : -1;
}

bool ChooseUiLanguage(UiSettings& s, uint16_t systemLangId)
{
    const int wanted = WantedUiLanguage(s, systemLangId);
    return wanted >= 0 && Switch(s, wanted);
}

void SpeakChosenLanguage(UiSettings& s, uint16_t systemLangId)
{
    const int wanted = WantedUiLanguage(s, systemLangId);
    if (wanted >= 0)
        s.SpeakLanguage(wanted);
}

} // namespace korvane
