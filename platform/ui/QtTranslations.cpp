/*
 * Turns a language name into a Qt locale name, and swaps the one Qt translator it keeps installed
 * together with the default QLocale. The default QLocale is set before the translation file is
 * loaded, so it stays changed even when loading fails and false is returned.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

QString QtLocaleForLanguage(const QString& name)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"简体中文", "zh_CN"}, {"中文", "zh_CN"}, {"Chinese", "zh_CN"}, {"繁體中文", "zh_TW"},
        {"한글", "ko"},        {"한국어", "ko"},  {"Korean", "ko"},
    };
    for (const auto& [n, locale] : kNames)
        if (name == QString::fromUtf8(n))
            return QString::fromLatin1(locale);
    return {};
}

bool UseQtTranslations(const QString& locale)
{
    static QTranslator* current = nullptr;
    // Without an application object nothing changes, not even the default locale.
    if (!QCoreApplication::instance())
        return false;
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    // Dates, times and numbers that Qt's own dialogs show (a file dialog's
    // columns) come in the program's language too, not the system's.
    const QLocale chosen = locale.isEmpty() ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(locale);
    // Only the language is compared: "zh_CN" on a zh_TW system keeps the system locale, while "ko"
    // there makes Korean formats the default.
    QLocale::setDefault(QLocale::system().language() == chosen.language() ? QLocale::system() : chosen);
    if (locale.isEmpty())
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load("qtbase_" + locale, QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    current = t;
    return true;
}

} // namespace ui
