// Qt's own texts (message-box buttons, file dialogs, context menus) in the
// program's language, from the translations Qt ships.
#pragma once

#include <QString>

namespace ui {

// Qt locale name of a language as the programs name it ("简体中文",
// "English", "한글", ...); empty for English and unknown names.
QString QtLocaleForLanguage(const QString& languageName);
// Installs Qt's translation for the locale ("zh_CN", "ko"), replacing the
// one installed before; an empty locale goes back to Qt's English. The
// default QLocale follows (the system's when it is of that language). False
// when Qt has no translation for it (the texts stay English).
bool UseQtTranslations(const QString& locale);

} // namespace ui
