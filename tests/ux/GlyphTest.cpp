// The shipped texts of Korvane, Brelvik and Pellory render without empty
// boxes with the fonts the machine has (scripts/install-deps.sh installs a
// font with Chinese and Korean glyphs).
#include "../support/GlyphCoverage.h"
#include "ini/IniFile.h"
#include "panel/app/LangStrings.h"
#include "../support/TestApp.h"

#include <QApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test calls this first, because QApplication::font() and the glyph lookup need a live
// application object.
QApplication& app()
{
    tf_test::TestApp("glyphs");
    return *qApp;
}

// TF_SOURCE_DIR must be set. Without it the path begins at the file system root.
QString Source(const char* relative) { return QString::fromLocal8Bit(std::getenv("TF_SOURCE_DIR")) + "/" + relative; }

// Uses EXPECT, so one run lists every text with a missing glyph instead of stopping at the first.
void ExpectReadable(const QString& text, const std::string& where)
{
    const QString missing = tf_test::MissingGlyphs(text, QApplication::font());
    EXPECT_TRUE(missing.isEmpty()) << where << ": no glyph for \"" << missing.toStdString() << "\" in \""
                                   << text.toStdString() << "\"";
}

TEST(Glyphs, KorvaneTranslations)
{
    app();
    const auto ini = platform::ini::IniFile::load(Source("data/configurator/Resources/Touch_UI_Language.ini").toStdString());
    ASSERT_TRUE(ini);
    int checked = 0;
    for (const std::string& section : ini->sections())
        for (const std::string& key : ini->keys(section)) {
            ExpectReadable(QString::fromStdString(ini->value(section, key).value_or("")), section + "/" + key);
            ++checked;
        }
    // Guards against passing on an ini file that loads but holds hardly any texts.
    EXPECT_GT(checked, 300);
}

TEST(Glyphs, BrelvikStringTablesAndLanguageMenu)
{
    app();
    // The names in the menu are shown whatever language is chosen, so all of them must render.
    for (const auto& row : panel::kLanguageTable)
        ExpectReadable(QString::fromUtf8(row.text), "language menu");
    int checked = 0;
    for (const auto& row : panel::kLanguageTable)
        for (uint32_t id = 0; id < 2000; ++id) {
            // Ids are probed one by one from 0 to 1999. An empty result counts as an unused id and
            // is skipped, so checked grows only with real strings. A string with an id of 2000 or
            // more would go untested.
            const std::u16string s = panel::GetLangString(id, row.langId);
            if (s.empty())
                continue;
            ExpectReadable(QString::fromStdU16String(s), "string " + std::to_string(id));
            ++checked;
        }
    // The count runs over all languages together, not per language.
    EXPECT_GT(checked, 100);
}

TEST(Glyphs, PelloryTranslation)
{
    app();
    QFile ts(Source("drawtest/translations/draw_zh_CN.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    int checked = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("translation")) {
            // readElementText also moves the reader past the closing tag, so the loop goes on with
            // what follows the element.
            ExpectReadable(xml.readElementText(), "draw_zh_CN.ts");
            ++checked;
        }
    // The loop also ends when the XML is malformed, so this tells a broken file from one read to
    // its end.
    EXPECT_FALSE(xml.hasError());
    EXPECT_GT(checked, 10);
}

} // namespace
