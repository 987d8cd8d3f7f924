// The ink of the drawing: a live picture drawn as touches happen and a
// backup picture holding the committed strokes, plus the stroke history.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QVector>
#include <functional>

class InkCanvas {
public:
    InkCanvas(qreal x, qreal y, qreal width, qreal height, int penWidth, bool showLocus);

    void drawDot(QPointF pos, const QColor& color, int width);
    void drawSegment(QPointF from, QPointF to, const QColor& color, int width);
    void eraseAt(QPointF pos);
    void replayStrokes(const QVector<QVector<QPointF>>& strokes, const QList<QColor>& colors,
                       const QList<int>& widths, bool redraw);
    void setLocusVisible(bool on);
    void setPenWidth(int width);
    void commitLive();
    void clearDrawing();
    bool hasStrokes() const { return !strokeHistory.isEmpty(); }
    void fillPixmaps(const QColor& color);

    // Repaint area of a one-stroke flush; null (repaint everything) past 139 points.
    static QRectF strokeBounds(const QVector<QVector<QPointF>>& strokes, int width);
    static QRect dotRect(QPointF pos, int width);
    static QRectF segmentDirtyRect(QPointF from, QPointF to, int width);

    QRectF boundingRect() const { return itemRect; }

    // Repaint request for the item showing this canvas (null rect: all of it).
    std::function<void(const QRectF&)> onUpdate;

    QRectF itemRect;
    QRectF dirtyRect;
    QImage livePixmap;
    QImage backupPixmap;
    int canvasPenWidth;
    QColor locusColor{0, 0, 0, 255};
    bool showLocus;
    bool hasContent = false;
    QVector<QVector<QPointF>> strokeHistory;
    QList<QColor> colorHistory;
    QList<int> widthHistory;

private:
    void requestUpdate(const QRectF& r)
    {
        if (onUpdate)
            onUpdate(r);
    }
};
