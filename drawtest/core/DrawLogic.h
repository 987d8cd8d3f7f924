// Small pure rules of the drawing window, the view and the dialogs.
#pragma once

#include <QColor>
#include <QHash>
#include <QRect>
#include <QString>
#include <QVector>

namespace draw {

struct ButtonLayout {
    QRect clear, set, close;
    int fontPixelSize;
};
// The three main-window buttons for a window of W x H at the given scale.
ButtonLayout buttonLayout(int width, int height, float sx, float sy);

// Line offsets 1, 1+g, ... below extent; a spacing below 1 counts as 1.
QVector<int> gridLinePositions(int extent, int spacing);

// The view's colour rule for a touch whose reduced id is id (>= 0).
QColor touchColor(int id, int singleColor, const QColor& chosenColor, int colorIndex, const QVector<QColor>& palette);

// Contact size: single-precision sqrt of w*h.
float contactSize(double w, double h);

struct TouchModeAttributes {
    bool valid;
    bool acceptTouch;
    bool touchOnly;
};
TouchModeAttributes touchModeAttributes(int mode);

// Threshold fields: a positive number for the pens, a positive whole number for the eraser.
QString penThresholdPattern();
QString eraserThresholdPattern();
// What the threshold pad writes into a field for a measured size.
QString penThresholdText(float size);
QString eraserThresholdText(float size);
// Field text on Close; an empty or invalid field keeps current.
float penFieldValue(const QString& text, float current);
int eraserFieldValue(const QString& text, int current);

// Qt numbers the points of each burst from an arbitrary base; this numbers
// them 0, 1, 2, ... in order of first press and starts again when all are up.
class TouchIdMapper {
public:
    int map(int qtId);
    void release(int qtId);
    void reset();
    bool empty() const { return ids.isEmpty(); }

private:
    QHash<int, int> ids;
    int next = 0;
};

} // namespace draw
