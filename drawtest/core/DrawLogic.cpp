/*
 * Small calculations for layout, colours, threshold texts and touch numbering, which read no
 * settings and take what they need as arguments. Only TouchIdMapper keeps state: map() on a press
 * and release() on a lift must pair up, or its numbering does not start again at 0.
 */
#include "DrawLogic.h"

#include <QRegularExpression>
#include <cmath>

namespace draw {

ButtonLayout buttonLayout(int width, int height, float sx, float sy)
{
    const int bw = int(150 * sx);
    const int bh = int(60 * sy);
    const int gap = int(10 * sx);
    const int x0 = (width + 2 * gap - 3 * bw) / 2;
    const int y0 = (height - bh) / 2;
    return {QRect(x0, y0, bw, bh), QRect(x0 + bw + gap, y0, bw, bh), QRect(x0 + 2 * (bw + gap), y0, bw, bh),
            int(22 * sx)};
}

QVector<int> gridLinePositions(int extent, int spacing)
{
    // A spacing of 0 or less would never end the loop.
    const int g = spacing < 1 ? 1 : spacing;
    QVector<int> out;
    for (int v = 1; v < extent; v += g)
        out.append(v);
    return out;
}

QColor touchColor(int id, int singleColor, const QColor& chosenColor, int colorIndex, const QVector<QColor>& palette)
{
    if (singleColor != 0)
        return chosenColor;
    if (id == 0)
        return colorIndex != 0 ? chosenColor : palette.value(0);
    // Touches past the palette wrap round, so id 21 takes entry 1. Only id 0 follows colorIndex;
    // id 20 takes entry 0 regardless.
    return palette.value(id % 20);
}

float contactSize(double w, double h)
{
    return std::sqrt(float(w) * float(h));
}

TouchModeAttributes touchModeAttributes(int mode)
{
    switch (mode) {
    case 0: return {true, false, false};
    case 1: return {true, true, true};
    case 2: return {true, true, false};
    case 3: return {true, true, true};
    default: return {false, false, false};
    }
}

QString penThresholdPattern()
{
    // The three alternatives each demand one non-zero digit: in the fraction, before the point, or
    // in a whole number. So 0.05, 2.0 and 3 pass, while 0.0, .5 and 2. do not.
    return QStringLiteral("^(([0-9]+\\.[0-9]*[1-9][0-9]*)|([0-9]*[1-9][0-9]*\\.[0-9]+)|([0-9]*[1-9][0-9]*))$");
}

QString eraserThresholdPattern()
{
    return QStringLiteral("^([0-9]*[1-9][0-9]*)$");
}

QString penThresholdText(float size)
{
    const float v = size + 1.8f;
    return QString::number(double(v), 'f', 2);
}

QString eraserThresholdText(float size)
{
    return QString::number(int(size));
}

float penFieldValue(const QString& text, float current)
{
    static const QRegularExpression re(penThresholdPattern());
    if (!re.match(text).hasMatch())
        return current;
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok ? v : current;
}

int eraserFieldValue(const QString& text, int current)
{
    static const QRegularExpression re(eraserThresholdPattern());
    if (!re.match(text).hasMatch())
        return current;
    bool ok = false;
    // The pattern sets no limit on length, so a number too large for int fails here and current
    // stays.
    const int v = text.toInt(&ok);
    return ok ? v : current;
}

int TouchIdMapper::map(int qtId)
{
    auto it = ids.find(qtId);
    if (it == ids.end())
        it = ids.insert(qtId, next++);
    return it.value();
}

void TouchIdMapper::release(int qtId)
{
    // Numbers are not reused while a finger is down: with 0 and 1 pressed, lifting 0 and pressing
    // again gives 2.
    ids.remove(qtId);
    if (ids.isEmpty())
        next = 0;
}

void TouchIdMapper::reset()
{
    ids.clear();
    next = 0;
}

} // namespace draw
