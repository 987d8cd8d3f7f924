// The start-up choice of the user-interface language.
#pragma once

#include "UiSettings.h"

#include <cstdint>
#include <string_view>

namespace korvane {

// Windows language id of a POSIX locale name ("zh_CN.UTF-8" → 0x0804);
// 0 for names without one here.
uint16_t LangIdFromLocaleName(std::string_view localeName);
// The translation file's name of the language of that id, nullptr when the
// id is not in the table.
const char* LanguageNameForLangId(uint16_t langId);

// True only when a different current language was written to the
// translation file and reads back: a file that cannot be written never
// asks for a restart, so the program cannot restart endlessly.
bool ChooseUiLanguage(UiSettings& s, uint16_t systemLangId);
// The language ChooseUiLanguage would switch to, or -1 when it keeps the
// current one. Nothing is written.
int WantedUiLanguage(const UiSettings& s, uint16_t systemLangId);
// Texts said before the switch (the command line's, a lock's) are already
// in the language the start will switch to; the file is not written.
void SpeakChosenLanguage(UiSettings& s, uint16_t systemLangId);

} // namespace korvane
