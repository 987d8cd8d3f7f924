/*
 * Puts an ink canvas on the scene: the canvas reports changed rectangles through a callback that
 * becomes an item repaint, and painting draws its live image.
 */
#include "J_ImageItem.h"

#include <QPainter>

J_ImageItem::J_ImageItem(qreal x, qreal y, qreal width, qreal height, int penWidth, bool showLocus,
                         QGraphicsItem* parent)
    : QGraphicsItem(parent), canvas(x, y, width, height, penWidth, showLocus)
{
    canvas.onUpdate = [this](const QRectF& r) { update(r); };
}

void J_ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // Before the canvas has content, the item paints nothing.
    if (canvas.hasContent)
        painter->drawImage(QPointF(0, 0), canvas.livePixmap);
}

QRectF J_ImageItem::boundingRect() const
{
    return canvas.boundingRect();
}

QPainterPath J_ImageItem::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}
