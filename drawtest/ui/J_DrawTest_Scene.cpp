/*
 * Holds the items of the drawing and carries out what the stroke machine asks for through its
 * hooks. initItems must run after the scene rect is set, since grid and canvas take their size
 * from it. Until then grid changes and eraser icon calls are ignored.
 */
#include "J_DrawTest_Scene.h"

#include "J_DrawTest_gridLine.h"
#include "J_DrawTest_upPoint.h"
#include "J_ImageItem.h"
#include "J_RectItem.h"

J_DrawTest_Scene::J_DrawTest_Scene(QObject* parent) : QGraphicsScene(parent) {}

void J_DrawTest_Scene::initItems()
{
    const QRectF r = sceneRect();
    gridItem = new J_DrawTest_gridLine(int(r.width()), int(r.height()), currentGridWidth);
    addItem(gridItem);
    canvas = new J_ImageItem(r.x(), r.y(), r.width(), r.height(), machine.currentPenWidth, machine.locusVisible);
    addItem(canvas);
    // The machine keeps a pointer into the canvas item, so that item must not be removed while
    // strokes are handled.
    machine.canvas = &canvas->canvas;
    eraserIcon = new J_RectItem(QPixmap(QStringLiteral(":/res/image/Earse1.png")), QPointF(0, 0));
    eraserIcon->setVisible(false);
    addItem(eraserIcon);
}

void J_DrawTest_Scene::setGridWidth(int w)
{
    if (!gridItem)
        return;
    currentGridWidth = w;
    gridItem->setGridWidth(w);
}

void J_DrawTest_Scene::setGridVisible(bool v)
{
    if (!gridItem)
        return;
    gridVisible = v;
    gridItem->setGridVisible(v);
}

void J_DrawTest_Scene::moveEraserIcon(QPointF topLeft)
{
    if (!eraserIcon)
        return;
    // setVisible() is called only when the state changes, not on each move.
    if (eraserIcon->iconHidden) {
        eraserIcon->setVisible(true);
        eraserIcon->iconHidden = false;
    }
    eraserIcon->setPos(topLeft);
}

void J_DrawTest_Scene::hideEraserIcon()
{
    // Guarded: an eraser can lift before the items exist.
    if (eraserIcon && !eraserIcon->iconHidden) {
        eraserIcon->setVisible(false);
        eraserIcon->iconHidden = true;
    }
}

// The marker reports through signal_closeItem when it is done, and slot_closeUpItem then removes
// it.
void J_DrawTest_Scene::addUpMarker(QPointF point, const QColor& color)
{
    auto* marker = new J_DrawTest_upPoint(machine.currentPenWidth, point, color);
    marker->startCloseTimer();
    connect(marker, &J_DrawTest_upPoint::signal_closeItem, this, &J_DrawTest_Scene::slot_closeUpItem);
    addItem(marker);
}

void J_DrawTest_Scene::slot_closeUpItem(J_DrawTest_upPoint* pUpPointItem)
{
    // removeItem() hands ownership back to the caller, so the marker must be deleted here. It is
    // the signal's sender, hence deleteLater().
    removeItem(pUpPointItem);
    pUpPointItem->deleteLater();
}
