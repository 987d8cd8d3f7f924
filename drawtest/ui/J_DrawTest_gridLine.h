// Thin grey grid under the ink.
#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QObject>

// QObject must stay the first base, as moc requires. The area is fixed by the constructor's width
// and height; only spacing and visibility have setters. The grid starts hidden until
// setGridVisible(true) is called.
class J_DrawTest_gridLine : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    J_DrawTest_gridLine(int width, int height, int gridWidth, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void setGridWidth(int gridWidth);
    void setGridVisible(bool on);

    int gridAreaWidth;
    int gridAreaHeight;
    int gridSpacing;
    bool showGrid = false;
    QColor lineColor{125, 125, 125, 255};
};
