// Which characters of a text would render as empty boxes with a font and
// the fallback fonts Qt picks for it: laid out as a user sees it, every
// glyph index 0 (.notdef) is a missing glyph.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

namespace tf_test {

inline QString MissingGlyphs(const QString& text, const QFont& font)
{
    QString missing;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    int zeros = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 g : run.glyphIndexes())
            zeros += g == 0;
    if (zeros == 0)
        return missing;
    // Name the characters: the ones no font of a run can show.
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.isSurrogate())
            continue;
        QTextLayout one(QString(c), font);
        one.beginLayout();
        one.createLine();
        one.endLayout();
        for (const QGlyphRun& run : one.glyphRuns())
            for (quint32 g : run.glyphIndexes())
                if (g == 0 && !missing.contains(c))
                    missing += c;
    }
    return missing.isEmpty() ? QStringLiteral("?") : missing;
}

} // namespace tf_test
