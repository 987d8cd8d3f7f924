/*
 * Draws a pixmap at the item's own origin, with bounds and hit area of the same size.
 */
#include "J_RectItem.h"

#include <QPainter>

J_RectItem::J_RectItem(const QPixmap& pixmap, QPointF origin, QGraphicsItem* parent)
    : QGraphicsItem(parent), iconPixmap(pixmap), iconOrigin(origin)
{
}

void J_RectItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(QPointF(0, 0), iconPixmap);
}

QRectF J_RectItem::boundingRect() const
{
    // A 64 by 32 pixmap gives (0, 0, 64, 32); the item's position places it in the scene.
    return QRectF(0, 0, iconPixmap.width(), iconPixmap.height());
}

QPainterPath J_RectItem::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}
