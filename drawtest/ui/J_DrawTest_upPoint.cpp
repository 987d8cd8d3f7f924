/*
 * Draws a filled circle where a pen lifted and, 500 ms after the last start of its timer, marks
 * itself closed and hands its own pointer to whoever listens.
 */
#include "J_DrawTest_upPoint.h"

#include <QPainter>
#include <QTimer>

J_DrawTest_upPoint::J_DrawTest_upPoint(int w, QPointF c, const QColor& col) : width(w), centre(c), color(col) {}

J_DrawTest_upPoint::~J_DrawTest_upPoint()
{
    // The timer has no parent, so it must be released here.
    if (timer)
        timer->deleteLater();
}

void J_DrawTest_upPoint::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (closed)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QBrush(color), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(QBrush(color, Qt::SolidPattern));
    painter->drawEllipse(boundingRect());
    painter->restore();
}

QRectF J_DrawTest_upPoint::boundingRect() const
{
    // The centre is in item coordinates: (100, 50) gives a square from (77, 27) to (123, 73).
    return QRectF(centre.x() - 23, centre.y() - 23, 46, 46);
}

QPainterPath J_DrawTest_upPoint::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void J_DrawTest_upPoint::startCloseTimer()
{
    if (!timer) {
        timer = new QTimer;
        connect(timer, &QTimer::timeout, this, &J_DrawTest_upPoint::slot_timer_closeItem);
    }
    // Starting a running timer restarts it, so a repeated call postpones the close.
    timer->start(500);
}

void J_DrawTest_upPoint::slot_timer_closeItem()
{
    closed = true;
    emit signal_closeItem(this);
    timer->stop();
}
