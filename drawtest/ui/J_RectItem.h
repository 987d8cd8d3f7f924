// The eraser image shown while an eraser touch moves.
#pragma once

#include <QGraphicsItem>
#include <QObject>
#include <QPixmap>

// QObject comes first among the bases, as moc requires.
class J_RectItem : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    J_RectItem(const QPixmap& pixmap, QPointF origin, QGraphicsItem* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;

    QPixmap iconPixmap;
    // Kept for callers: painting and bounds start at (0, 0) whatever this holds.
    QPointF iconOrigin;
    // Separate from QGraphicsItem's own visibility; paint() does not read it.
    bool iconHidden = true;
};
