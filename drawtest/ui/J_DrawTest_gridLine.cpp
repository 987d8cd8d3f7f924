/*
 * Draws evenly spaced horizontal and vertical lines over a fixed area. The setters change spacing
 * or visibility and ask for a repaint only when the value differs; paint then works the line
 * positions out afresh.
 */
#include "J_DrawTest_gridLine.h"

#include "DrawLogic.h"

#include <QPainter>

J_DrawTest_gridLine::J_DrawTest_gridLine(int width, int height, int gridWidth, QGraphicsItem* parent)
    : QGraphicsItem(parent), gridAreaWidth(width), gridAreaHeight(height), gridSpacing(gridWidth)
{
}

QRectF J_DrawTest_gridLine::boundingRect() const
{
    return QRectF(0, 0, gridAreaWidth, gridAreaHeight);
}

QPainterPath J_DrawTest_gridLine::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void J_DrawTest_gridLine::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!showGrid)
        return;
    // The view runs with DontSavePainterState, so without this pair the grey pen would carry over
    // to items painted later.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QBrush(lineColor, Qt::SolidPattern), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int y : draw::gridLinePositions(gridAreaHeight, gridSpacing))
        painter->drawLine(QPointF(0, y), QPointF(gridAreaWidth, y));
    for (int x : draw::gridLinePositions(gridAreaWidth, gridSpacing))
        painter->drawLine(QPointF(x, 0), QPointF(x, gridAreaHeight));
    painter->restore();
}

void J_DrawTest_gridLine::setGridWidth(int gridWidth)
{
    if (gridWidth == gridSpacing)
        return;
    gridSpacing = gridWidth;
    // The bounding rectangle does not depend on the spacing, so update() is enough and
    // prepareGeometryChange() is not needed.
    update();
}

void J_DrawTest_gridLine::setGridVisible(bool on)
{
    if (on == showGrid)
        return;
    showGrid = on;
    update();
}
