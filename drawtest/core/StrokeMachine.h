// What happens between a touch going down and coming up: classification by
// contact size, live drawing, the eraser, and the flush on the last release.
#pragma once

#include "InkCanvas.h"
#include "StrokeSmoother.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QVector>
#include <memory>

struct TouchRecord {
    float sizeSum = 0.0f;
    int sampleCount = 0;
    double width = 0.0;
    bool isEraser = false;
    QPointF lastPoint;
    QColor color;
    QVector<QPointF> points;
};

// The scene's items that the machine drives.
class StrokeSceneHooks {
public:
    virtual ~StrokeSceneHooks() = default;
    // Shows the eraser icon when hidden and puts its corner at topLeft.
    virtual void moveEraserIcon(QPointF topLeft) = 0;
    virtual void hideEraserIcon() = 0;
    virtual void addUpMarker(QPointF point, const QColor& color) = 0;
};

class StrokeMachine {
public:
    explicit StrokeMachine(StrokeSceneHooks* hooks = nullptr) : hooks(hooks) {}
    ~StrokeMachine();

    void touchPress(const QPointF& point, QColor& color, float size, int id);
    void touchMove(QPointF& point, float size, int id);
    void touchRelease(QPointF& point, int id);
    // A cancelled burst: every touch that is down ends as if lifted where it last drew.
    void cancelTouches();

    void setPenWidth(int w);
    void toggleLocus();
    void clearCanvas();
    bool hasStrokes() const { return canvas && canvas->hasStrokes(); }
    bool writeStrokeFile(const QString& path) const;
    int readStrokeFile(const QString& path);

    // The eraser zone that refuses new presses around eraserPos.
    static QRectF eraserZone(QPointF eraserPos);

    StrokeSceneHooks* hooks;
    InkCanvas* canvas = nullptr; // not owned; null until the scene has its items
    QMap<int, TouchRecord*> touches;
    QVector<QVector<QPointF>> pendingStrokes;
    QList<int> pendingWidths;
    QList<QColor> pendingColors;
    int currentPenWidth = 4;
    bool locusVisible = false;
    bool showUpMarkers = false;
    bool touchOnly = false;
    bool eraserActive = false;
    QPointF eraserPos;
    StrokeSmoother smoother;
};
