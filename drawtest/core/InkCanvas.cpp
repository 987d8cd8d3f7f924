/*
 * Keeps the ink in two images of the same size and a history of strokes. drawDot, drawSegment and
 * eraseAt change only the live image; commitLive copies it to the backup. replayStrokes paints
 * whole strokes on the backup and then replaces the live image with it, so live ink that was
 * neither committed nor replayed disappears at that point. The three history lists share one index
 * per stroke, and setLocusVisible rebuilds both images from them alone.
 */
#include "InkCanvas.h"

#include "DrawSettings.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

QPen strokePen(const QColor& c, qreal w)
{
    return QPen(QBrush(c, Qt::SolidPattern), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QRectF locusSquare(QPointF p, int w)
{
    // The half side is 1.3 times the width: width 10 gives a square of 26. segmentDirtyRect() and
    // strokeBounds() use the same factor so that the area they report reaches round this square;
    // change them together.
    const qreal s = 1.3 * w;
    return QRectF(p.x() - s, p.y() - s, 2 * s, 2 * s);
}

} // namespace

InkCanvas::InkCanvas(qreal x, qreal y, qreal width, qreal height, int penWidth, bool locus)
    : itemRect(x, y, width, height),
      livePixmap(int(width), int(height), QImage::Format_ARGB32_Premultiplied),
      backupPixmap(int(width), int(height), QImage::Format_ARGB32_Premultiplied),
      canvasPenWidth(penWidth),
      showLocus(locus)
{
    livePixmap.fill(Qt::transparent);
    backupPixmap.fill(Qt::transparent);
}

QRect InkCanvas::dotRect(QPointF pos, int width)
{
    const int d = width / 2;
    return QRect(int(pos.x() - d), int(pos.y() - d), d, d);
}

QRectF InkCanvas::segmentDirtyRect(QPointF from, QPointF to, int width)
{
    const qreal s = 1.3 * width;
    const qreal x0 = std::min(from.x(), to.x()), x1 = std::max(from.x(), to.x());
    const qreal y0 = std::min(from.y(), to.y()), y1 = std::max(from.y(), to.y());
    return QRectF(x0 - s, y0 - s, (x1 - x0) + 2 * s, (y1 - y0) + 2 * s);
}

void InkCanvas::drawDot(QPointF pos, const QColor& color, int width)
{
    hasContent = true;
    QPainter p(&livePixmap);
    p.setBrush(QBrush(color, Qt::SolidPattern));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(strokePen(color, 1.0));
    p.drawEllipse(dotRect(pos, width));
    dirtyRect = locusSquare(pos, width);
    if (showLocus) {
        p.setPen(strokePen(locusColor, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(dirtyRect);
    }
    p.end();
    requestUpdate(dirtyRect);
}

void InkCanvas::drawSegment(QPointF from, QPointF to, const QColor& color, int width)
{
    hasContent = true;
    QPainter p(&livePixmap);
    p.setRenderHint(QPainter::Antialiasing, draw::smoothFlag);
    p.setPen(strokePen(color, width));
    p.drawLine(from, to);
    if (showLocus) {
        p.setPen(strokePen(locusColor, 1.0));
        p.drawRect(locusSquare(to, width));
    }
    p.end();
    dirtyRect = segmentDirtyRect(from, to, width);
    requestUpdate(dirtyRect);
}

void InkCanvas::eraseAt(QPointF pos)
{
    const QRectF r(pos.x() - 64, pos.y() - 49, 128, 98);
    QPainter p(&livePixmap);
    // Clear mode makes the covered pixels transparent whatever the colour. The brush is still
    // needed, because a new painter has none and would leave the inside of the ellipse alone.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(QBrush(QColor(0, 0, 0, 0), Qt::SolidPattern));
    p.drawEllipse(r);
    p.end();
    requestUpdate(r);
}

QRectF InkCanvas::strokeBounds(const QVector<QVector<QPointF>>& strokes, int width)
{
    // A stroke of 140 points or more is not measured. The empty rectangle returned leads to the
    // same update request that clearDrawing() makes.
    for (const auto& stroke : strokes)
        if (stroke.size() > 139)
            return QRectF();
    if (strokes.isEmpty() || strokes.first().isEmpty())
        return QRectF();
    const auto& pts = strokes.first();
    // The stroke's own width: thick strokes are wider than the canvas pen.
    const qreal s = 1.3 * width;
    // Points (10,10) and (50,30) at width 10 give a margin of 13, so the rectangle starts at
    // (-3,-3) and measures 66 by 46.
    qreal x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPointF& p : pts) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return QRectF(x0 - s, y0 - s, (x1 - x0) + 2 * s, (y1 - y0) + 2 * s);
}

void InkCanvas::replayStrokes(const QVector<QVector<QPointF>>& strokes, const QList<QColor>& colors,
                              const QList<int>& widths, bool redraw)
{
    if (strokes.isEmpty())
        return;
    hasContent = true;
    QPainter p(&backupPixmap);
    p.setRenderHint(QPainter::Antialiasing, draw::smoothFlag);
    QRectF repaint;
    // strokeBounds() measures only the first stroke, so its result is usable only when there is
    // just one.
    if (strokes.size() == 1)
        repaint = strokeBounds(strokes, widths.value(0, canvasPenWidth));
    const QPen locusPen = strokePen(locusColor, 1.0);

    for (int i = 0; i < strokes.size(); ++i) {
        const QVector<QPointF>& pts = strokes[i];
        const int w = widths.value(i, canvasPenWidth);
        const QColor c = colors.value(i, draw::colorPalette()[0]);
        // On a redraw the strokes come from the history itself, and appending them again would
        // double it. Empty strokes are recorded as well, with their colour and width, which keeps
        // the lists aligned.
        if (!redraw) {
            strokeHistory.append(pts);
            colorHistory.append(c);
            widthHistory.append(w);
        }
        if (pts.isEmpty())
            continue;
        if (pts.size() == 1) {
            p.setBrush(QBrush(c, Qt::SolidPattern));
            p.setPen(strokePen(c, 1.0));
            p.drawEllipse(QRectF(pts[0].x() - w / 2.0, pts[0].y() - w / 2.0, w, w));
            if (showLocus) {
                p.setBrush(Qt::NoBrush);
                p.setPen(locusPen);
                p.drawRect(locusSquare(pts[0], w));
            }
            continue;
        }
        p.setBrush(Qt::NoBrush);
        QPainterPath path(pts[0]);
        for (int k = 1; k < pts.size(); ++k)
            path.lineTo(pts[k]);
        p.setPen(strokePen(c, w));
        // lineTo() ignores a point equal to the current one, so a press held still leaves a single
        // element. Such a path has no line to draw and is painted as a dot.
        if (path.elementCount() == 1) {
            const int h = w / 2;
            p.setBrush(QBrush(c, Qt::SolidPattern));
            p.setPen(strokePen(c, 1.0));
            p.drawEllipse(QRectF(pts[0].x() - h, pts[0].y() - h, w, w));
            if (showLocus) {
                p.setBrush(Qt::NoBrush);
                p.setPen(locusPen);
                p.drawRect(locusSquare(pts[0], w));
            }
        } else {
            p.drawPath(path);
            if (showLocus) {
                p.setPen(locusPen);
                for (const QPointF& pt : pts)
                    p.drawRect(locusSquare(pt, w));
            }
        }
    }
    p.end();
    livePixmap = backupPixmap.copy();
    requestUpdate(repaint.width() > 0 ? repaint : QRectF());
}

void InkCanvas::setLocusVisible(bool on)
{
    // The locus squares are painted into the same images as the ink and cannot be lifted off, so
    // both are wiped and drawn afresh.
    livePixmap.fill(Qt::transparent);
    backupPixmap.fill(Qt::transparent);
    showLocus = on;
    const auto strokes = strokeHistory;
    const auto colors = colorHistory;
    const auto widths = widthHistory;
    replayStrokes(strokes, colors, widths, true);
}

void InkCanvas::setPenWidth(int width)
{
    // Used by replayStrokes() only for strokes that come without a width of their own. Ink already
    // drawn keeps its width, and the commit carries it through the next replay.
    canvasPenWidth = width;
    commitLive();
}

void InkCanvas::commitLive()
{
    backupPixmap = livePixmap.copy();
}

void InkCanvas::clearDrawing()
{
    livePixmap.fill(Qt::transparent);
    backupPixmap.fill(Qt::transparent);
    strokeHistory.clear();
    colorHistory.clear();
    widthHistory.clear();
    hasContent = true;
    requestUpdate(QRectF());
}

void InkCanvas::fillPixmaps(const QColor& color)
{
    // Both images take the colour; filling only the live one would last until the next replay
    // copies the backup over it. The history is kept.
    livePixmap.fill(color);
    backupPixmap.fill(color);
}
