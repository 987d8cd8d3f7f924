/*
 * Measures touch contacts on a pad and shows their size in its scene. viewportEvent turns touch
 * points into mapped ids, follows one contact, takes its size at the press and emits that size at
 * the release. The scene rect follows the widget's geometry, and fitScene must run once to add the
 * text that shows the size.
 */
#include "J_DrawTest_Area_GraphicsView.h"

#include "J_DrawTest_Area_Scene.h"

#include <QTouchEvent>

J_DrawTest_Area_GraphicsView::J_DrawTest_Area_GraphicsView(QWidget* parent) : QGraphicsView(parent)
{
    setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::IndirectPainting);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    setCacheMode(QGraphicsView::CacheBackground);
    areaScene = new J_DrawTest_Area_Scene;
    areaScene->setSceneRect(sceneRect());
    setScene(areaScene);
}

J_DrawTest_Area_GraphicsView::~J_DrawTest_Area_GraphicsView()
{
    // The scene has no parent and setScene() does not take ownership, so the view must release it.
    if (areaScene)
        areaScene->deleteLater();
}

void J_DrawTest_Area_GraphicsView::fitRect()
{
    const QRect g = geometry();
    areaScene->setSceneRect(QRectF(g));
    centerOn(QPointF(g.width() / 2, g.height() / 2));
}

void J_DrawTest_Area_GraphicsView::fitScene()
{
    // The text is placed relative to the scene rect, so the rect has to be set first.
    fitRect();
    areaScene->addSizeText();
}

void J_DrawTest_Area_GraphicsView::resizeEvent(QResizeEvent* e)
{
    fitRect();
    QGraphicsView::resizeEvent(e);
}

// Touch events are consumed here; returning true for TouchBegin is what makes Qt deliver the
// updates and the end. Other events go to the base class.
bool J_DrawTest_Area_GraphicsView::viewportEvent(QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type == QEvent::TouchCancel) {
        idMapper.reset();
        return true;
    }
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd)
        return QGraphicsView::viewportEvent(e);
    const QList<QTouchEvent::TouchPoint> points = static_cast<QTouchEvent*>(e)->touchPoints();
    // All ids are mapped before the loop, which stops at the first measured contact.
    QVector<int> ids;
    for (const QTouchEvent::TouchPoint& tp : points)
        ids.append(idMapper.map(tp.id()));
    for (int i = 0; i < points.size(); ++i) {
        const QTouchEvent::TouchPoint& tp = points[i];
        // Ids 0 and 128 pass, 1 and 129 are skipped.
        if (ids[i] % 128 != 0)
            continue;
        const QSizeF d = tp.ellipseDiameters();
        switch (tp.state()) {
        case Qt::TouchPointPressed:
            contactSize = draw::contactSize(d.width(), d.height());
            areaScene->showSize(int(d.width()), int(d.height()));
            break;
        case Qt::TouchPointMoved: areaScene->showSize(int(d.width()), int(d.height())); break;
        case Qt::TouchPointReleased: emit signal_threshold(contactSize); break;
        default: break;
        }
        break;
    }
    // Released after measuring, so that the lifting contact still had its id above.
    for (const QTouchEvent::TouchPoint& tp : points)
        if (tp.state() == Qt::TouchPointReleased)
            idMapper.release(tp.id());
    if (type == QEvent::TouchEnd)
        idMapper.reset();
    return true;
}
