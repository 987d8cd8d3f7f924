// The scene item that shows the ink canvas.
#pragma once

#include "InkCanvas.h"

#include <QGraphicsItem>
#include <QObject>

// moc needs QObject as the first base.
class J_ImageItem : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    J_ImageItem(qreal x, qreal y, qreal width, qreal height, int penWidth, bool showLocus,
                QGraphicsItem* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;

    // Held by value, so it lives as long as the item. Its rectangle is also the item's bounds, so
    // changing it calls for prepareGeometryChange() first.
    InkCanvas canvas;
};
