// The drawing scene: grid, canvas and eraser icon, driven by the stroke machine.
#pragma once

#include "StrokeMachine.h"

#include <QGraphicsScene>

class J_DrawTest_gridLine;
class J_ImageItem;
class J_RectItem;
class J_DrawTest_upPoint;

// Touch calls go down to the machine, and the machine calls back through the StrokeSceneHooks
// overrides to move the eraser icon or add markers.
class J_DrawTest_Scene : public QGraphicsScene, public StrokeSceneHooks {
    Q_OBJECT
public:
    explicit J_DrawTest_Scene(QObject* parent = nullptr);

    void touchPress(const QPointF& point, QColor& color, float size, int id) { machine.touchPress(point, color, size, id); }
    void touchMove(QPointF& point, float size, int id) { machine.touchMove(point, size, id); }
    void touchRelease(QPointF& point, int id) { machine.touchRelease(point, id); }
    void cancelTouches() { machine.cancelTouches(); }

    void initItems();
    void setPenWidth(int w) { machine.setPenWidth(w); }
    void setGridWidth(int w);
    void setGridVisible(bool v);
    void toggleLocus() { machine.toggleLocus(); }
    void clearCanvas() { machine.clearCanvas(); }
    bool hasStrokes() const { return machine.hasStrokes(); }
    bool writeStrokeFile(const QString& path) const { return machine.writeStrokeFile(path); }
    // Passes on the machine's result unchanged.
    int readStrokeFile(const QString& path) { return machine.readStrokeFile(path); }

    // The three hooks are called by the machine; the eraser ones tolerate a scene whose items do
    // not exist yet.
    void moveEraserIcon(QPointF topLeft) override;
    void hideEraserIcon() override;
    void addUpMarker(QPointF point, const QColor& color) override;

    // Receives this scene as its hooks while the scene is still being constructed.
    StrokeMachine machine{this};
    // Starting width for the grid that initItems creates; setGridWidth changes it afterwards.
    int currentGridWidth = 25;
    bool gridVisible = true;
    // These three are null until initItems, then owned by the scene.
    J_RectItem* eraserIcon = nullptr;
    J_DrawTest_gridLine* gridItem = nullptr;
    J_ImageItem* canvas = nullptr;

public slots:
    void slot_closeUpItem(J_DrawTest_upPoint* pUpPointItem);
};
