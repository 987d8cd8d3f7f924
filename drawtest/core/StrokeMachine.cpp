/*
 * Turns touch events into ink on the canvas, with one record per finger keyed by touch id. A press
 * creates the record, moves draw live and extend it, and a release queues the finished stroke;
 * when the last finger lifts, the queue goes to the canvas in one replayStrokes call. The shared
 * eraserActive flag restricts presses and drawing by other fingers while it is set. A move or
 * release whose id has no record is ignored.
 */
#include "StrokeMachine.h"

#include "DrawSettings.h"
#include "StrokeFile.h"

#include <algorithm>

using namespace draw;

StrokeMachine::~StrokeMachine()
{
    qDeleteAll(touches);
}

// An eraser at (1000, 500) gives a zone from (700, 100) to (1300, 900). The corner stops at 0 but
// the size stays, so at (100, 100) the zone reaches (600, 800).
QRectF StrokeMachine::eraserZone(QPointF pos)
{
    return QRectF(std::max(0, int(pos.x() - 300)), std::max(0, int(pos.y() - 400)), 600, 800);
}

void StrokeMachine::touchPress(const QPointF& point, QColor& color, float size, int id)
{
    if (eraserActive) {
        if (!writeEraseFlag || eraserZone(eraserPos).contains(point))
            return;
    }
    // A press that reuses an id still down frees the old record, and its points are not queued.
    delete touches.take(id);

    double width = penWidth;
    bool isEraser = false;
    // A first guess from a single contact size, which touchMove may overturn. color is the
    // caller's variable and changes with it.
    if (size > 0 && thicknessFlag) {
        if (size <= fineValue) {
            color = fineColor;
        } else if (size < float(earseValue)) {
            color = thickColor;
        } else {
            isEraser = true;
            width = 0;
        }
    }
    auto* rec = new TouchRecord;
    rec->width = width;
    rec->isEraser = isEraser;
    rec->color = color;
    if (!isEraser && canvas) {
        if (smoothFlag) {
            QPointF p = point;
            smoother.filterPoint(id, 0, p);
        }
        canvas->drawDot(point, color, int(width));
    }
    rec->lastPoint = point;
    rec->points.append(point);
    touches.insert(id, rec);
}

void StrokeMachine::touchMove(QPointF& point, float size, int id)
{
    TouchRecord* rec = touches.value(id);
    if (!rec)
        return;
    // Only the first three moves with a size count, not the press: 2, 3 and 4 give a mean of 3,
    // which is compared with the limits once. The stroke is queued with the colour and width set
    // here, even for points drawn earlier.
    if (size > 0 && rec->sampleCount < 3) {
        ++rec->sampleCount;
        rec->sizeSum += size;
        if (rec->sampleCount == 3 && (thicknessFlag || writeEraseFlag)) {
            const float mean = rec->sizeSum / 3;
            rec->sizeSum = mean;
            if (mean >= float(earseValue)) {
                rec->isEraser = true;
                eraserActive = true;
            } else if (mean <= fineValue) {
                rec->isEraser = false;
                if (thicknessFlag) {
                    rec->width = penWidth;
                    rec->color = fineColor;
                }
            } else {
                rec->isEraser = false;
                if (thicknessFlag) {
                    rec->width = penWidth + 2;
                    rec->color = thickColor;
                }
            }
        } else if (rec->sampleCount == 3) {
            rec->sizeSum /= 3;
        }
    }
    if (!canvas)
        return;
    if (rec->isEraser) {
        eraserPos = point;
        if (hooks)
            hooks->moveEraserIcon(QPointF(point.x() - 64, point.y() - 49));
        canvas->eraseAt(point);
        return;
    }
    if (eraserActive && !writeEraseFlag)
        return;
    // Filters in place, so the segment, the stored point and the caller's point all get the
    // smoothed position.
    if (smoothFlag)
        smoother.filterPoint(id, 1, point);
    canvas->drawSegment(rec->lastPoint, point, rec->color, int(rec->width));
    rec->points.append(point);
    rec->lastPoint = point;
}

void StrokeMachine::touchRelease(QPointF& point, int id)
{
    TouchRecord* rec = touches.value(id);
    if (!rec)
        return;
    if (smoothFlag) {
        // Ends the slot. Its extrapolated end point goes at most 20 pixels
        // past the filtered stroke, which trails the finger by more than
        // that: the stroke ends where the finger lifted instead.
        QPointF extrapolated = point;
        smoother.filterPoint(id, 2, extrapolated);
    }
    // The drawn line reaches the lift-off point, with or without smoothing.
    const bool drawing = !rec->isEraser && !(eraserActive && !writeEraseFlag);
    if (drawing && !rec->points.isEmpty() && rec->points.last() != point) {
        if (canvas)
            canvas->drawSegment(rec->lastPoint, point, rec->color, int(rec->width));
        rec->points.append(point);
        rec->lastPoint = point;
    }
    if (showUpMarkers && !rec->isEraser && hooks)
        hooks->addUpMarker(point, rec->color);

    if (rec->isEraser) {
        if (hooks)
            hooks->hideEraserIcon();
        if (canvas) {
            canvas->commitLive();
            eraserActive = false;
        }
    } else if (!eraserActive || (rec->points.size() <= 7 && writeEraseFlag)) {
        // While an eraser is active, a stroke gets here only with writeEraseFlag on and at most 7
        // points, the lift-off point included.
        pendingStrokes.append(rec->points);
        pendingColors.append(rec->color);
        pendingWidths.append(int(rec->width));
    }

    // This touch is still in the map, so a size of 1 means no other finger is down.
    if (touches.size() == 1) {
        if (canvas) {
            const auto strokes = pendingStrokes;
            const auto colors = pendingColors;
            const auto widths = pendingWidths;
            canvas->replayStrokes(strokes, colors, widths, false);
        }
        pendingStrokes.clear();
        pendingColors.clear();
        pendingWidths.clear();
    }
    delete touches.take(id);
}

void StrokeMachine::cancelTouches()
{
    // Works on a separate list of ids because touchRelease removes entries from the map.
    const QList<int> ids = touches.keys();
    for (int id : ids) {
        if (TouchRecord* rec = touches.value(id)) {
            QPointF p = rec->lastPoint;
            touchRelease(p, id);
        }
    }
}

// Sets the width used for stroke files and loaded strokes; touchPress reads penWidth instead.
void StrokeMachine::setPenWidth(int w)
{
    currentPenWidth = w;
    if (canvas)
        canvas->setPenWidth(w);
}

void StrokeMachine::toggleLocus()
{
    locusVisible = !locusVisible;
    if (canvas)
        canvas->setLocusVisible(locusVisible);
}

// Queued strokes are dropped too, or the last release would replay them onto the cleared canvas.
void StrokeMachine::clearCanvas()
{
    pendingStrokes.clear();
    pendingColors.clear();
    pendingWidths.clear();
    if (canvas)
        canvas->clearDrawing();
}

bool StrokeMachine::writeStrokeFile(const QString& path) const
{
    if (!canvas)
        return false;
    return saveStrokeFile(path, currentPenWidth, canvas->strokeHistory);
}

int StrokeMachine::readStrokeFile(const QString& path)
{
    Strokes strokes;
    const int result = loadStrokeFile(path, &strokes);
    if (result != 0)
        return result;
    // Loading yields points only, so each stroke gets the first palette colour and the current
    // width.
    QList<QColor> colors;
    QList<int> widths;
    for (int i = 0; i < strokes.size(); ++i) {
        colors.append(colorPalette()[0]);
        widths.append(currentPenWidth);
    }
    if (canvas)
        canvas->replayStrokes(strokes, colors, widths, false);
    return 0;
}
