// A short-lived filled circle where a pen lifted.
#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QObject>

class QTimer;

// QObject must stay the first base, because moc requires it there.
class J_DrawTest_upPoint : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    J_DrawTest_upPoint(int width, QPointF centre, const QColor& color);
    ~J_DrawTest_upPoint() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void startCloseTimer();

    int width;
    QPointF centre;
    QColor color;
    bool closed = false;
    // Null until the first startCloseTimer(), then reused.
    QTimer* timer = nullptr;

signals:
    // The item neither leaves its scene nor deletes itself, so both are left to the receiver.
    void signal_closeItem(J_DrawTest_upPoint* pUpPointItem);

private slots:
    void slot_timer_closeItem();
};
